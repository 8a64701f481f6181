// The fleet window over a large collection database: 500 nodes with a year of hourly readings
// each (4.4 million hours), stored through the store as the collector stores its calls.
//
//   fleet_bench [--dir DIR] [--nodes N] [--days D] [--url URL]
//     Makes the database in DIR (kept; an existing one of the same size is used again), then
//     measures, in this process with the window offscreen:
//       open   from making the application and opening the database to the window shown
//              with the fleet and the first node's charts drawn     (target: under 1 s)
//       node   selecting another node until its charts are drawn      (target: under 0.3 s)
//       poll   the refresh query that the window runs every few seconds
//     and prints one line per figure; the exit status is 1 when a target is missed.
//
// Run it under QT_QPA_PLATFORM=offscreen where there is no display.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "apps/arcview/viewer_window.h"
#include "platform/clock.h"
#include "platform/qt/qt_app.h"
#include "sim/memory.h"
#include "store/store.h"

namespace {

constexpr double kOpenTargetS = 1.0;
constexpr double kNodeTargetS = 0.3;
constexpr int kDaysPerCall = 100;  // the meter's ring holds four months: a year takes calls
constexpr int kNodeSamples = 20;

struct Options {
  std::string dir = "fleet-bench";
  int nodes = 500;
  int days = 365;
  std::string url;  // empty: sqlite in dir
};

Options ReadOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&] {
      if (i + 1 >= argc) {
        std::cerr << "fleet_bench: " << a << " needs a value\n";
        std::exit(2);
      }
      return std::string(argv[++i]);
    };
    if (a == "--dir") o.dir = value();
    else if (a == "--nodes") o.nodes = std::stoi(value());
    else if (a == "--days") o.days = std::stoi(value());
    else if (a == "--url") o.url = value();
    else {
      std::cerr << "usage: fleet_bench [--dir DIR] [--nodes N] [--days D] [--url URL]\n";
      std::exit(2);
    }
  }
  return o;
}

store::Moment MomentOf(double dayCount) {
  const platform::DateTime t = platform::DecodeDateTime(dayCount);
  return {{t.year, t.month, t.day}, t.hour, t.minute, t.second};
}

// The node's year, in calls of at most kDaysPerCall days, oldest first. `first` counts the days
// back from today to a call's first day.
void StoreYear(store::Store& db, int node, double today, int days) {
  for (int first = days - 1; first >= 0; first -= kDaysPerCall) {
    const int count = std::min(kDaysPerCall, first + 1);
    const double last = today - (first - count + 1);
    const double when = last + 23.5 / 24;  // late in the day: whole days read
    const auto memory = sim::GenerateMemory(static_cast<std::uint64_t>(node), when);
    store::Call call;
    call.node = node;
    call.name = "Узел учёта " + std::to_string(node);
    call.started = MomentOf(when);
    call.finished = MomentOf(when + 60.0 / 86400);
    for (int i = count - 1; i >= 0; --i) {
      const platform::DateTime d = platform::DecodeDateTime(last - i);
      const auto at = memory.archive.begin() + sim::DaySlotPosition(d.month, d.day);
      call.daySlots.emplace_back(at, at + sim::kSlotWords);
    }
    call.records = static_cast<int>(call.daySlots.size()) * sim::kSlotWords;
    call.meterClock = call.started;
    call.clockOffsetSeconds = node % 90 - 45;
    db.storeCall(call);
  }
}

void Fill(store::Store& db, const Options& o) {
  if (static_cast<int>(db.fleet().size()) == o.nodes) return;  // made by an earlier run
  const double today = std::floor(platform::SystemNow()) - 1;
  QElapsedTimer clock;
  clock.start();
  for (int node = 1; node <= o.nodes; ++node) {
    StoreYear(db, node, today, o.days);
    if (node % 50 == 0)
      std::fprintf(stderr, "fleet_bench: %d nodes stored, %.0f s\n", node, clock.elapsed() / 1e3);
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Everything the window has to show, drawn now.
void Drawn(QWidget& window) {
  QApplication::processEvents();
  window.repaint();
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = ReadOptions(argc, argv);
  std::filesystem::create_directories(o.dir);
  const std::string dataDir = std::filesystem::absolute(o.dir).string() + "/";
  const std::string url = store::DatabaseUrl(o.url, dataDir);
  Fill(*store::OpenStore(url), o);

  QElapsedTimer clock;
  clock.start();
  QApplication app(argc, argv);
  platform::PrepareWindowApplication(app);
  arcview::ViewerSettings settings;
  settings.dataDir = dataDir;
  settings.dbUrl = url;
  auto db = store::OpenStore(url);
  arcview::ViewerWindow window(*db, settings);
  window.show();
  Drawn(window);
  const double openS = clock.nsecsElapsed() / 1e9;

  std::vector<double> nodeS;
  for (int i = 1; i <= kNodeSamples; ++i) {
    const int node = 1 + (i * 97) % o.nodes;
    clock.restart();
    window.selectNode(node);
    Drawn(window);
    nodeS.push_back(clock.nsecsElapsed() / 1e9);
  }

  std::vector<double> pollS;
  for (int i = 0; i < kNodeSamples; ++i) {
    clock.restart();
    window.refresh();  // nothing new: the query and the summary
    pollS.push_back(clock.nsecsElapsed() / 1e9);
  }

  const double nodeMax = *std::max_element(nodeS.begin(), nodeS.end());
  std::printf("nodes=%zu rows=%s\n", window.model().rows().size(),
              std::to_string(static_cast<long long>(o.nodes) * o.days * 24).c_str());
  std::printf("open_s=%.3f (target %.1f)\n", openS, kOpenTargetS);
  std::printf("node_median_s=%.3f node_max_s=%.3f (target %.1f)\n", Median(nodeS), nodeMax,
              kNodeTargetS);
  std::printf("poll_median_ms=%.1f\n", Median(pollS) * 1e3);
  return openS < kOpenTargetS && nodeMax < kNodeTargetS ? 0 : 1;
}
