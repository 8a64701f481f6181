// Reports for a period from the collection database: a node collected by several calls gives,
// for any period, the files that one archive read of those days from the meter's memory
// gives; days never stored are left out; a period without data writes nothing; and the
// command line of arccollect --report with its exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "apps/arccollect/report_command.h"
#include "archive/record_store.h"
#include "export/export.h"
#include "platform/clock.h"
#include "sim/memory.h"
#include "store/store.h"

using arccollect::PeriodReport;
using store::Date;

namespace {

constexpr int kNode = 17;
constexpr int kMonthAreaFirst = 8320, kMonthAreaEnd = 9536;  // month slots 130 to 148

double DayCount(const Date& d, double hours = 0) {
  return platform::EncodeDateTime({d.year, d.month, d.day}) + hours / 24;
}

Date DateOf(double dayCount) {
  const auto t = platform::DecodeDateTime(dayCount);
  return {t.year, t.month, t.day};
}

std::vector<Date> Days(const Date& first, const Date& last) {
  std::vector<Date> days;
  for (double d = DayCount(first); d <= DayCount(last); ++d) days.push_back(DateOf(d));
  return days;
}

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class PeriodReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tm517-period-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dataDir = pattern + "/";
    url = "sqlite:" + dataDir + "tm517.sqlite";
    db = store::OpenStore(url);
  }
  void TearDown() override {
    db.reset();
    std::filesystem::remove_all(dataDir);
  }

  // The meter's memory late on a day: that day's 24 hours are in it.
  static sim::MeterMemory MemoryOn(int node, const Date& day) {
    return sim::GenerateMemory(static_cast<std::uint64_t>(node), DayCount(day, 23.5));
  }

  // A call on the last of `days` that read those days, and the monthly area when asked.
  void StoreCall(int node, const std::vector<Date>& days, bool months) {
    const auto memory = MemoryOn(node, days.back());
    store::Call call;
    call.node = node;
    call.name = "Узел " + std::to_string(node);
    call.started = {days.back(), 23, 30};
    call.finished = {days.back(), 23, 31};
    for (const Date& day : days) {
      const auto at = memory.archive.begin() + sim::DaySlotPosition(day.month, day.day);
      call.daySlots.emplace_back(at, at + sim::kSlotWords);
    }
    if (months) call.monthSlots = store::MonthSlotsOf(memory.archive);
    call.records = static_cast<int>(days.size()) * sim::kSlotWords;
    db->storeCall(call);
  }

  // What one archive read of the days gives: those day slots and the monthly area, as the
  // meter held them on `readOn`; the rest of the record store as a fresh program has it.
  static std::array<std::string, report::kReportFileCount> OneRead(
      int node, const Date& readOn, const std::vector<Date>& days, bool months) {
    const auto memory = MemoryOn(node, readOn);
    archive::RecordStore records;
    for (const Date& day : days) {
      const int at = sim::DaySlotPosition(day.month, day.day);
      for (int i = 0; i < sim::kSlotWords; ++i)
        records.Store(static_cast<std::uint16_t>(at + i), memory.archive[at + i]);
    }
    if (months)
      for (int p = kMonthAreaFirst; p < kMonthAreaEnd; ++p)
        records.Store(static_cast<std::uint16_t>(p), memory.archive[p]);
    return report::ExportArchive(records.ArchiveValues, {true, months, false});
  }

  std::filesystem::path FileOf(int node, std::size_t i, const std::string& stamp) {
    const std::string folder = report::ReportFiles()[i].folder;  // "arc/...", under the node
    return dataDir + "arc/" + std::to_string(node) + "/" + folder.substr(4) + stamp +
           report::ReportFiles()[i].suffix;
  }

  int FilesUnder(int node) {
    const std::filesystem::path folder = dataDir + "arc/" + std::to_string(node);
    if (!std::filesystem::exists(folder)) return 0;
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
      files += entry.is_regular_file();
    return files;
  }

  std::string dataDir, url;
  std::unique_ptr<store::Store> db;
};

}  // namespace

TEST_F(PeriodReportTest, APeriodOverSeveralCallsEqualsOneReadOfItsDays) {
  // Three calls a week apart; each reads again the last day the one before it stored.
  StoreCall(kNode, Days({2026, 3, 1}, {2026, 3, 10}), true);
  StoreCall(kNode, Days({2026, 3, 10}, {2026, 3, 17}), false);
  StoreCall(kNode, Days({2026, 3, 17}, {2026, 3, 24}), false);

  struct Case {
    Date from, to;
  } cases[] = {
      {{2026, 3, 5}, {2026, 3, 20}},   // across all three calls
      {{2026, 3, 10}, {2026, 3, 10}},  // the day two calls read
      {{2026, 2, 20}, {2026, 3, 3}},   // begins before the first day stored
  };
  for (const Case& c : cases) {
    PeriodReport request{kNode, c.from, c.to, "period", true, false};
    const auto written = arccollect::WritePeriodReport(*db, dataDir, request);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->folder, dataDir + "arc/17/");
    EXPECT_EQ(written->reports.size(), 9u);
    std::vector<Date> stored;
    for (const Date& d : Days(c.from, c.to))
      if (Date{2026, 3, 1} <= d && d <= Date{2026, 3, 24}) stored.push_back(d);
    const auto expected = OneRead(kNode, {2026, 3, 24}, stored, true);
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(Slurp(FileOf(kNode, i, "period")), expected[i])
          << report::ReportFiles()[i].suffix << " of " << c.from.day << "." << c.from.month;
  }
  EXPECT_EQ(FilesUnder(kNode), 9);
}

TEST_F(PeriodReportTest, DaysNeverStoredAreLeftOutAndNoMonthlyReportsWithoutAMonthlyRead) {
  // The node was unreachable from the 6th to the 11th, and its monthly area was never read.
  StoreCall(kNode, Days({2026, 3, 1}, {2026, 3, 5}), false);
  StoreCall(kNode, Days({2026, 3, 12}, {2026, 3, 15}), false);
  PeriodReport request{kNode, {2026, 3, 1}, {2026, 3, 15}, "", true, true};
  ASSERT_TRUE(arccollect::WritePeriodReport(*db, dataDir, request));

  std::vector<Date> stored = Days({2026, 3, 1}, {2026, 3, 5});
  for (const Date& d : Days({2026, 3, 12}, {2026, 3, 15})) stored.push_back(d);
  const auto expected = OneRead(kNode, {2026, 3, 15}, stored, false);
  const std::string stamp = "2026_03_01_2026_03_15";
  int files = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto path = FileOf(kNode, i, stamp);
    if (expected[i].empty()) {
      EXPECT_FALSE(std::filesystem::exists(path)) << path << ": no empty report";
      continue;
    }
    ++files;
    EXPECT_EQ(Slurp(path), expected[i]) << path;
  }
  EXPECT_EQ(files, 7);

  // The CSV files beside them, as the archive programs write them.
  archive::RecordStore records;
  const auto series = [&] {
    const auto memory = MemoryOn(kNode, {2026, 3, 15});
    for (const Date& day : stored) {
      const int at = sim::DaySlotPosition(day.month, day.day);
      for (int i = 0; i < sim::kSlotWords; ++i)
        records.Store(static_cast<std::uint16_t>(at + i), memory.archive[at + i]);
    }
    return report::ExportSeries(records.ArchiveValues, {true, false, false});
  }();
  const auto csv = report::CsvFiles(series);
  EXPECT_EQ(Slurp(dataDir + "arc/17/csv/" + stamp + "_hours.csv"), csv[0]);
  EXPECT_EQ(Slurp(dataDir + "arc/17/csv/" + stamp + "_days.csv"), csv[1]);
  EXPECT_FALSE(std::filesystem::exists(dataDir + "arc/17/csv/" + stamp + "_months.csv"));
}

TEST_F(PeriodReportTest, TheCsvFirstIncrementsCountFromTheReadingStoredBeforeThePeriod) {
  StoreCall(kNode, Days({2026, 3, 1}, {2026, 3, 15}), false);
  const auto csvLines = [&](const Date& from, const char* suffix) {
    const std::string stamp = "from_" + std::to_string(from.day);
    PeriodReport request{kNode, from, {2026, 3, 15}, stamp, false, true};
    EXPECT_TRUE(arccollect::WritePeriodReport(*db, dataDir, request));
    std::istringstream text(Slurp(dataDir + "arc/17/csv/" + stamp + suffix));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  };
  for (const char* suffix : {"_days.csv", "_hours.csv"}) {
    const auto whole = csvLines({2026, 3, 1}, suffix);
    const auto part = csvLines({2026, 3, 3}, suffix);
    ASSERT_GT(part.size(), 2u);
    // Nothing before the 1st: its first increments are empty, not the whole counter.
    EXPECT_TRUE(whole[1].find(",,,") != std::string::npos) << whole[1];
    const auto at = std::find_if(whole.begin(), whole.end(), [](const std::string& line) {
      return line.starts_with("2026-03-03T00:00");
    });
    ASSERT_NE(at, whole.end());
    EXPECT_EQ(std::vector<std::string>(at, whole.end()),
              std::vector<std::string>(part.begin() + 1, part.end())) << suffix;
  }
}

TEST_F(PeriodReportTest, APeriodWithoutDataWritesNothing) {
  StoreCall(kNode, Days({2026, 3, 1}, {2026, 3, 5}), true);
  const PeriodReport cases[] = {
      {kNode, {2026, 3, 6}, {2026, 3, 31}, "", true, true},  // after the last day stored
      {kNode, {2026, 2, 1}, {2026, 2, 28}, "", true, true},  // before the first
      {kNode + 1, {2026, 3, 1}, {2026, 3, 5}, "", true, true},  // a node never read
  };
  for (const PeriodReport& request : cases) {
    EXPECT_FALSE(arccollect::WritePeriodReport(*db, dataDir, request)) << request.node;
    EXPECT_EQ(FilesUnder(request.node), 0) << request.node;
  }
}

TEST_F(PeriodReportTest, TheCommandLineWritesTheReportsOrSaysWhyNot) {
  StoreCall(kNode, Days({2026, 3, 1}, {2026, 3, 5}), false);
  db.reset();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;  // a part of what it prints (standard output, else standard error)
  } cases[] = {
      {{"--node", "17", "--from", "2026-03-02", "--to", "2026-03-04"}, 0,
       "arc/17/2026_03_02_2026_03_04_chas.txt -часовой"},
      {{"--node", "17", "--from", "2026-03-02", "--to", "2026-03-04", "--stamp", "март",
        "--csv"},
       0, "arc/17/март_sut.txt -суточный"},
      {{"--node", "17", "--from", "2026-03-02", "--to", "2026-03-04", "--stamp", "март",
        "--csv"},
       0, "arc/17/csv/март_days.csv\n"},
      {{"--node=17", "--from=2026-03-03", "--to=2026-03-03"}, 0,
       "arc/17/2026_03_03_2026_03_03_sut.txt -суточный"},
      {{"--node", "17", "--from", "2026-04-01", "--to", "2026-04-30"}, 1,
       "узел 17: нет данных за 2026-04-01 – 2026-04-30"},
      {{"--node", "99", "--from", "2026-03-01", "--to", "2026-03-02"}, 1, "узла 99 нет в базе"},
      {{"--node", "17", "--from", "2026-03-01", "--to", "2026-03-02", "--db",
        "sqlite:" + dataDir + "mistyped.sqlite"},
       2, "База данных sqlite:" + dataDir + "mistyped.sqlite"},
      {{"--node", "17", "--from", "2026-03-01"}, 2, "требует --node, --from и --to"},
      {{"--node", "17", "--from", "2026-03-05", "--to", "2026-03-01"}, 2, "--to раньше"},
      {{"--node", "x", "--from", "2026-03-01", "--to", "2026-03-02"}, 2, "«x»"},
      {{"--node", "17", "--from", "2026-02-30", "--to", "2026-03-02"}, 2, "2026-02-30"},
      {{"--node", "17", "--from", "2026-03-01", "--to", "2026-03-02", "--stamp", "../x"}, 2,
       "--stamp"},
      {{"--node", "17", "--from", "2026-03-01", "--to", "2026-03-02", "--modem", "sim"}, 2,
       "--modem"},
      {{"--node", "17", "--from", "2026-01-01", "--to", "2026-06-30"}, 2,
       "период не длиннее 124 дней: день 2026-05-01 занимает в архиве прибора место дня "
       "2026-01-01"},
  };
  const auto usageError = [](const Case& c) {
    return c.status == 2 && c.said.find("База данных") == std::string::npos;
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"arccollect", "--report", "--data-dir", dataDir};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = arccollect::RunReportCommand(static_cast<int>(argv.size()), argv.data());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << c.args[1] << " " << out << err;
    EXPECT_NE((status == 0 ? out : err).find(c.said), std::string::npos) << out << err;
    if (status != 0) {
      EXPECT_EQ(err.rfind("arccollect: ", 0), 0u) << err;
    }
    if (usageError(c)) {
      EXPECT_NE(err.find("(справка: arccollect --help)\n"), std::string::npos) << err;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dataDir + "mistyped.sqlite")) << "a reader makes no database";
  EXPECT_TRUE(std::filesystem::exists(dataDir + "arc/17/csv/март_hours.csv"));
  EXPECT_FALSE(std::filesystem::exists(dataDir + "arc/17/2026_04_01_2026_04_30_chas.txt"));
}
