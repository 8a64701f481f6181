// The month's statement against the simulated meters' own flow: the counters at the month's
// first day 0:00 and the next month's, the volumes and operating hours, across a month
// boundary, with a gap, an erased word and a node never read.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "billing/statement.h"
#include "e2e_support.h"
#include "platform/clock.h"
#include "sim/memory.h"
#include "store/store.h"

using billing::Source;
using billing::Status;
using store::Date;

namespace {

// Each node's meter memory is generated from kSeed + node, so nodes differ from each other but
// every run repeats.
constexpr std::uint64_t kSeed = 7;

// Adds hours as a fraction of a day to the day count, so 23.5 hours adds 23.5 / 24 ≈ 0.979.
double DayCount(const Date& d, double hours = 0) {
  return platform::EncodeDateTime({d.year, d.month, d.day}) + hours / 24;
}

// Steps one day count at a time from first to last inclusive, decoding each count back into a
// Date, so month ends fall where the calendar puts them.
std::vector<Date> Days(const Date& first, const Date& last) {
  std::vector<Date> days;
  for (double d = DayCount(first); d <= DayCount(last); ++d) {
    const auto t = platform::DecodeDateTime(d);
    days.push_back({t.year, t.month, t.day});
  }
  return days;
}


// What the meter's flow model says a channel's counter (m3) and operating time (h) were at a
// day's 0:00.
struct Direct {
  double counter[2], hours[2];
};
// The day count × 24 is rounded to the nearest hour so that floating error cannot drop an hour.
// The counter is scaled by the resolution of its point code, and operating time is divided by 100
// to give hours.
Direct ReadDirectly(const sim::MeterMemory& memory, const Date& day) {
  const sim::Flow flow(memory.flow);
  const auto hour = static_cast<std::int64_t>(std::lround(DayCount(day) * 24));
  Direct d{};
  for (int ch = 0; ch < 2; ++ch) {
    d.counter[ch] =
        flow.counterAt(ch, hour) * sim::Flow::Resolution(memory.flow.pointCode[ch]);
    d.hours[ch] = flow.operatingTimeAt(ch, hour) / 100.0;
  }
  return d;
}

// Each test gets its own temporary directory and SQLite store. TearDown resets db before removing
// the directory, so the database is closed first.
class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tm517-statement-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the directory it created.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    db = store::OpenStore("sqlite:" + dir + "/tm517.sqlite");
  }
  void TearDown() override {
    db.reset();
    std::filesystem::remove_all(dir);
  }

  // The simulated meter of a node as it stands on a day at 23:30, run on from the last call.
  const sim::MeterMemory& MemoryOn(int node, const Date& day) {
    // 23.5 hours puts the meter's moment at 23:30 of the day.
    const double now = DayCount(day, 23.5);
    // The first call for a node generates its memory. Later calls extend the archive from the last
    // moment, so each node's calls must go forward in time.
    const auto [meter, fresh] = meters.try_emplace(node);
    if (fresh) meter->second.memory = sim::GenerateMemory(kSeed + node, now);
    else sim::ExtendArchive(meter->second.memory, meter->second.now, now);
    meter->second.now = now;
    return meter->second.memory;
  }

  // Copies each day's slot of kSlotWords words from the archive, as a call would have read it.
  // records counts all the copied words, and months adds the monthly area.
  store::Call CallOf(int node, const std::vector<Date>& days, bool months) {
    const auto& memory = MemoryOn(node, days.back());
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
    return call;
  }

  // Four nodes over February 2026:
  void StoreFleet() {
    // 1: read across the month boundary in two calls, the second also read the monthly area.
    db->storeCall(CallOf(1, Days({2026, 1, 25}, {2026, 2, 14}), false));
    // The 14th is read by both calls, so the two calls overlap on that day.
    db->storeCall(CallOf(1, Days({2026, 2, 14}, {2026, 3, 3}), true));
    // 2: unreachable from the 11th to the 19th.
    db->storeCall(CallOf(2, Days({2026, 1, 28}, {2026, 2, 10}), false));
    db->storeCall(CallOf(2, Days({2026, 2, 20}, {2026, 3, 2}), false));
    // 3: channel 1's word of 1 February 0:00 erased.
    store::Call erased = CallOf(3, Days({2026, 1, 30}, {2026, 3, 2}), false);
    // daySlots[2] is the third day of a list that starts on the 30th. Word 0 of that slot is
    // overwritten with the erased value.
    erased.daySlots[2][0] = sim::kErased;
    db->storeCall(erased);
    // 4: in the directory, never answered.
    store::Call silent;
    silent.node = 4;
    silent.name = "Узел 4";
    silent.started = {{2026, 3, 2}, 10, 0};
    silent.finished = {{2026, 3, 2}, 10, 1};
    silent.outcome = store::Outcome::NoAnswer;
    silent.error = "нет ответа";
    db->storeCall(silent);
  }

  // Holds each node's memory together with the moment it was last brought up to.
  struct Meter {
    sim::MeterMemory memory;
    double now = 0;
  };
  std::map<int, Meter> meters;
  std::string dir;
  std::unique_ptr<store::Store> db;
};

}  // namespace

TEST_F(StatementTest, CountersVolumesAndHoursAreThoseOfTheMetersOwnFlow) {
  const Date february{2026, 2, 1}, march{2026, 3, 1};
  StoreFleet();
  // An empty node list asks for every node.
  const auto statement = billing::MakeStatement(*db, 2026, 2, {});
  ASSERT_EQ(statement.rows.size(), 4u);
  double total[2] = {0, 0};
  for (const int node : {1, 2, 3}) {
    // Rows come in node order, so node n is row n − 1.
    const auto& row = statement.rows[node - 1];
    SCOPED_TRACE(node);
    ASSERT_EQ(row.node, node);
    const auto& memory = meters.at(node).memory;
    const Direct start = ReadDirectly(memory, february), end = ReadDirectly(memory, march);
    for (int ch = 0; ch < 2; ++ch) {
      // With node 3's start word erased, there is no start and no volume, but the end still comes
      // from the meter's flow.
      if (node == 3 && ch == 0) {
        EXPECT_FALSE(row.start[ch]);
        EXPECT_FALSE(row.volume[ch]);
        EXPECT_NEAR(*row.end[ch], end.counter[ch], 1e-6);
        continue;
      }
      ASSERT_TRUE(row.start[ch] && row.end[ch] && row.volume[ch] && row.hours[ch]);
      EXPECT_NEAR(*row.start[ch], start.counter[ch], 1e-6);
      EXPECT_NEAR(*row.end[ch], end.counter[ch], 1e-6);
      EXPECT_NEAR(*row.volume[ch], end.counter[ch] - start.counter[ch], 1e-6);
      EXPECT_NEAR(*row.hours[ch], end.hours[ch] - start.hours[ch], 1e-6);
      total[ch] += *row.volume[ch];
    }
  }
  // The totals are the sums of the volumes present, so node 3's channel 0 adds nothing.
  for (int ch = 0; ch < 2; ++ch) EXPECT_NEAR(statement.total[ch], total[ch], 1e-6);

  struct Expected {
    Source source;
    int fullDays, missingDays, missingHours;
    Status status;
  } expected[] = {
      {Source::Monthly, 28, 0, 0, Status::Complete},
      {Source::Daily, 19, 9, 9 * 24, Status::Incomplete},
      {Source::Daily, 28, 0, 0, Status::Incomplete},  // a volume is missing
      {Source::None, 0, 28, 28 * 24, Status::NoData},
  };
  for (int i = 0; i < 4; ++i) {
    const auto& row = statement.rows[i];
    SCOPED_TRACE(row.node);
    EXPECT_EQ(row.source, expected[i].source);
    EXPECT_EQ(row.fullDays, expected[i].fullDays);
    EXPECT_EQ(row.missingDays, expected[i].missingDays);
    EXPECT_EQ(row.missingHours, expected[i].missingHours);
    EXPECT_EQ(row.status, expected[i].status);
  }
  // Node 4 has neither a start nor a volume.
  EXPECT_FALSE(statement.rows[3].start[0] || statement.rows[3].volume[1]);
  EXPECT_TRUE(statement.rows[0].doubts.empty());
  EXPECT_EQ(statement.rows[1].doubts, std::vector<std::string>{"нет суток: 9"});
  // What is missing first, then the month's findings with their days.
  EXPECT_EQ(statement.rows[2].doubts,
            (std::vector<std::string>{"канал 1: нет показания на начало месяца",
                                      "01.02: в записи суток есть стёртое слово (все единицы)"}));

  // The list {2, 4} limits the statement to those two rows.
  EXPECT_EQ(billing::MakeStatement(*db, 2026, 2, {2, 4}).rows.size(), 2u);
}

TEST_F(StatementTest, TheTextFormsKeepEveryRowAndTheirOwnSeparators) {
  db->storeCall(CallOf(1, Days({2026, 1, 30}, {2026, 3, 2}), false));
  const auto statement = billing::MakeStatement(*db, 2026, 2, {});
  const auto& row = statement.rows.at(0);
  char volume[32];
  // The volume is formatted with three decimals, the form the text outputs are expected to
  // contain.
  std::snprintf(volume, sizeof volume, "%.3f", *row.volume[0]);

  const std::string tsv = billing::StatementTsv(statement);
  EXPECT_TRUE(tsv.starts_with("Узел\tНазвание\tИсточник\t")) << tsv;
  EXPECT_NE(tsv.find("\n1\tУзел 1\tсуточный архив\t"), std::string::npos) << tsv;
  EXPECT_NE(tsv.find(std::string("\t") + volume + "\t"), std::string::npos) << tsv;
  EXPECT_NE(tsv.find("\tполные данные\t\n"), std::string::npos) << tsv;
  EXPECT_NE(tsv.find("\tИтого\t"), std::string::npos) << tsv;

  std::string commaVolume = volume;
  // The CSV uses decimal commas and semicolons, and starts with the UTF-8 byte order mark.
  commaVolume[commaVolume.find('.')] = ',';
  const std::string csv = billing::StatementCsv(statement);
  EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBFУзел;Название;")) << csv;
  EXPECT_NE(csv.find(";" + commaVolume + ";"), std::string::npos) << csv;
  EXPECT_EQ(csv.find('.'), std::string::npos) << "decimal commas only";
  EXPECT_NE(csv.find(";полные данные;\r\n"), std::string::npos) << csv;
}

// Runs a command line; its standard output.
std::string Output(const std::string& command) {
  // Reads the command's whole standard output in 4096-byte chunks. If popen fails it returns an
  // empty string, and the exit status is not looked at.
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST_F(StatementTest, TheFilesOfTheCommandLineOpenWhereTheyAreRead) {
  StoreFleet();
  const std::string csv = dir + "/statement.csv", xlsx = dir + "/statement.xlsx",
                    pdf = dir + "/statement.pdf";
  const auto run = e2e::Run("arccollect", {"--statement", "--month", "2026-02", "--db",
                                           "sqlite:" + dir + "/tm517.sqlite", "--csv", csv,
                                           "--xlsx", xlsx, "--pdf", pdf});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "") << "with files, nothing on standard output";
  const auto statement = billing::MakeStatement(*db, 2026, 2, {});
  EXPECT_EQ(e2e::ReadFile(csv), billing::StatementCsv(statement));

  // The workbook as a spreadsheet program reads it: numbers as numbers, three decimals, the
  // header frozen, the doubtful cells coloured with their reasons in a comment.
  const std::string script =
      "import openpyxl, sys\n"
      "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
      "print(ws.title, ws.freeze_panes, ws.max_row, ws.max_column)\n"
      "for r in ws.iter_rows(min_row=2):\n"
      "  c = r[5]; s = r[14]\n"
      "  print(r[0].value, type(c.value).__name__, repr(c.value), c.number_format,\n"
      "        s.fill.fgColor.rgb if s.fill.fill_type else '-', \n"
      "        s.comment.text if s.comment else '-', sep='|')\n";
  std::ofstream(dir + "/cells.py") << script;
  const auto cells = Output("/usr/bin/python3 " + dir + "/cells.py " + xlsx);
  std::istringstream lines(cells);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "Ведомость 2026-02 A2 6 16");
  std::vector<std::string> rows;
  while (std::getline(lines, line)) rows.push_back(line);
  // Four nodes plus the total row.
  ASSERT_EQ(rows.size(), 5u) << cells;
  char volume[32];
  std::snprintf(volume, sizeof volume, "%.3f", *statement.rows[0].volume[0]);
  EXPECT_TRUE(rows[0].starts_with("1|float|")) << rows[0];
  EXPECT_NE(rows[0].find("|0.000|-|-"), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("|FFFFD8A8|нет суток: 9"), std::string::npos) << rows[1];
  // Node 3's first-channel start is absent, so its cell holds no value.
  EXPECT_TRUE(rows[2].starts_with("3|NoneType|None|")) << rows[2];
  EXPECT_NE(rows[2].find("|FFFFD8A8|канал 1: нет показания на начало месяца"), std::string::npos)
      << rows[2];
  EXPECT_NE(rows[3].find("|нет данных за месяц"), std::string::npos) << rows[3];
  // The total row has no node number.
  EXPECT_TRUE(rows[4].starts_with("None|float|")) << "the total row: " << rows[4];

  // The PDF: one A4 landscape page, turned into a picture to look at.
  EXPECT_NE(Output("pdfinfo " + pdf).find("842 x 595"), std::string::npos);
  const std::string picture = std::string(TM_ARTIFACTS_DIR) + "/statement";
  std::filesystem::create_directories(TM_ARTIFACTS_DIR);
  // Removing the old picture first means the existence check below proves that pdftoppm wrote a
  // new one.
  std::filesystem::remove(picture + "-1.png");
  Output("pdftoppm -r 100 -png " + pdf + " " + picture);
  EXPECT_TRUE(std::filesystem::exists(picture + "-1.png"));
  EXPECT_NE(Output("pdftotext -layout " + pdf + " -").find("Ведомость за февраль 2026 г."),
            std::string::npos);
}

TEST_F(StatementTest, WithoutAFileTheTableGoesToStandardOutput) {
  StoreFleet();
  const auto run = e2e::Run("arccollect", {"--statement", "--month", "2026-02", "--only", "2,4",
                                           "--db", "sqlite:" + dir + "/tm517.sqlite"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, billing::StatementTsv(billing::MakeStatement(*db, 2026, 2, {2, 4})));
  // A database that does not exist gives exit code 2 and a message prefixed with the program name.
  const auto refused = e2e::Run("arccollect", {"--statement", "--month", "2026-02", "--db",
                                               "sqlite:" + dir + "/none.sqlite"});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("arccollect: "), std::string::npos);
}

// Billing wants every node of the directory: one that was never read has its row, with no data.
TEST_F(StatementTest, ANodeOfTheDirectoryThatWasNeverReadHasItsRow) {
  StoreFleet();
  // The node list names five nodes, and the fifth has never been stored.
  std::ofstream(dir + "/gsm_csd.ini") << "[baza]\nkol_uzlov=5\ntel_1=1\ntel_2=2\ntel_3=3\ntel_4=4\n"
                                         "tel_5=5\nname_u5=Novy\n";
  const auto run = e2e::Run("arccollect", {"--statement", "--month", "2026-02", "--data-dir", dir});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::istringstream lines(run.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  // One header line, five node rows and the total row.
  ASSERT_EQ(rows.size(), 7u) << run.out;  // the header, five nodes, the total
  EXPECT_TRUE(rows[5].starts_with("5\tNovy\t")) << rows[5];
  EXPECT_NE(rows[5].find("нет данных"), std::string::npos) << rows[5];

  // Pointing --nodes at a file that is not there fails with exit code 2, and the message names the
  // file.
  const auto missing = e2e::Run("arccollect", {"--statement", "--month", "2026-02", "--data-dir",
                                               dir, "--nodes", dir + "/other.ini"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("other.ini"), std::string::npos) << missing.err;
}
