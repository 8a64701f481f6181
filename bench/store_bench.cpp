// The collection database under load: storing one call of 31 days, and a fleet of 500 nodes
// with a year of hours each (4.4 million hourly rows) as the fleet window queries it: the
// fleet on opening, a node's days of a month and hours of a day for its charts; the month's
// statement of the whole fleet (with its findings) for billing.
//
//   store_bench [--nodes N] [--days N] [--db URL]
//
// Without --db the database is a new SQLite file in a temporary folder, removed at the end;
// with --db (an empty PostgreSQL database, say) the fleet is written there and left.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "billing/statement.h"
#include "platform/clock.h"
#include "store/store.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double median, max;
};

Figures Measure(int runs, const std::function<void(int)>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work(i);
    times.push_back(Ms(Clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.back()};
}

store::Date DateOf(int dayNumber) {
  const auto t = platform::DecodeDateTime(dayNumber);
  return {t.year, t.month, t.day};
}

int DayNumber(const store::Date& d) {
  return static_cast<int>(platform::EncodeDateTime({d.year, d.month, d.day}));
}

// A day slot as the meter keeps it: counters rising through the day, point codes 3 and 2.
store::DaySlot Slot(int node, int dayNumber) {
  store::DaySlot slot(64);
  const store::Date d = DateOf(dayNumber);
  const std::uint32_t hour0 = static_cast<std::uint32_t>(dayNumber) * 24u;
  for (std::uint32_t h = 0; h < 24; ++h) {
    const std::uint32_t hour = hour0 + h;
    slot[2 * h] = 1000000u + static_cast<std::uint32_t>(node) * 1000u + hour * 37u + hour % 7u;
    slot[2 * h + 1] = 2000000u + hour * 11u + hour % 3u;
  }
  slot[48] = static_cast<std::uint32_t>((d.year - 2000) * 100000000 + d.month * 1000000 +
                                        d.day * 10000);
  slot[49] = hour0 * 100u % 90000000u;
  slot[50] = hour0 * 99u % 90000000u;
  slot[52] = 3;
  slot[53] = 2;
  return slot;
}

store::Call CallOf(int node, int firstDay, int days) {
  store::Call call;
  call.node = node;
  call.name = "Узел " + std::to_string(node);
  const store::Date last = DateOf(firstDay + days - 1);
  call.started = {last, 23, 10, 0};
  call.finished = {last, 23, 12, 30};
  call.meterClock = call.started;
  call.clockOffsetSeconds = node % 90 - 45;
  for (int d = 0; d < days; ++d) call.daySlots.push_back(Slot(node, firstDay + d));
  call.records = days * 64;
  return call;
}

int Option(int argc, char** argv, const std::string& name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name) return std::atoi(argv[i + 1]);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int nodes = Option(argc, argv, "--nodes", 500);
  const int days = Option(argc, argv, "--days", 365);
  std::string url, folder;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--db") url = argv[i + 1];
  if (url.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tm517-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    folder = pattern;
    url = "sqlite:" + folder + "/fleet.sqlite";
  }
  const int firstDay = DayNumber({2025, 1, 1});
  try {
    auto db = store::OpenStore(url);
    std::printf("database                      %s\n", store::RedactedUrl(url).c_str());

    // One call of 31 days (1984 records): each run a node of its own, so all of it is new.
    const auto call = Measure(11, [&](int run) {
      db->storeCall(CallOf(100000 + run, firstDay, 31));
    });
    std::printf("store a 31-day call           median %7.1f ms  max %7.1f ms\n", call.median,
                call.max);
    const auto again = Measure(11, [&](int run) {
      db->storeCall(CallOf(100000 + run, firstDay, 31));
    });
    std::printf("store it again (no change)    median %7.1f ms  max %7.1f ms\n", again.median,
                again.max);

    // The fleet: a year of nightly reads, a call of 31 days at a time.
    const auto fill = Clock::now();
    for (int node = 1; node <= nodes; ++node)
      for (int day = 0; day < days; day += 31)
        db->storeCall(CallOf(node, firstDay + day, std::min(31, days - day)));
    std::printf("fill %d nodes x %d days       %7.1f s (%.1f M hourly rows)\n", nodes, days,
                Ms(Clock::now() - fill) / 1000, nodes * days * 24 / 1e6);

    std::size_t rows = 0;
    const auto fleet = Measure(11, [&](int) {
      auto opened = store::OpenStore(url);
      rows = opened->fleet().size();
    });
    std::printf("open and read the fleet       median %7.1f ms  max %7.1f ms (%zu nodes)\n",
                fleet.median, fleet.max, rows);
    const auto month = Measure(50, [&](int run) {
      const int node = 1 + (run * 7919) % nodes;
      const store::Date from = DateOf(firstDay + (run * 31) % std::max(1, days - 31));
      rows = db->days(node, from, DateOf(DayNumber(from) + 30)).size();
    });
    std::printf("a node's days of a month      median %7.2f ms  max %7.2f ms (%zu days)\n",
                month.median, month.max, rows);
    const auto day = Measure(50, [&](int run) {
      const int node = 1 + (run * 7919) % nodes;
      rows = db->hours(node, DateOf(firstDay + (run * 13) % days)).size();
    });
    std::printf("a node's hours of a day       median %7.2f ms  max %7.2f ms (%zu hours)\n",
                day.median, day.max, rows);
    const store::Date second = DateOf(firstDay + 31);
    const auto statement = Measure(3, [&](int) {
      rows = billing::MakeStatement(*db, second.year, second.month, {}).rows.size();
    });
    std::printf("the month's statement         median %7.1f ms  max %7.1f ms (%zu nodes)\n",
                statement.median, statement.max, rows);
    const auto found = Measure(3, [&](int) {
      rows = db->findings(second, DateOf(DayNumber(second) + 27)).size();
    });
    std::printf("the month's findings          median %7.1f ms  max %7.1f ms (%zu findings)\n",
                found.median, found.max, rows);
  } catch (const store::StoreError& e) {
    std::fprintf(stderr, "store_bench: %s\n", e.what());
    return 1;
  }
  if (!folder.empty()) std::filesystem::remove_all(folder);
  return 0;
}
