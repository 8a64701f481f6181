// Reports for a period from the database: the same bytes as one archive read of those days.
#include "archive/engine.h"
#include "archive/range_selection.h"
#include "store/period_report.h"
#include "store_fixture.h"

using namespace storetest;
using store::Date;
using store::Moment;

namespace {

constexpr std::uint64_t kSeed = 11;
const Moment kLastCall{{2026, 3, 13}, 8, 0, 0};

using Reports = std::array<std::string, report::kReportFileCount>;

// What arcgsm writes after one read of the ring from the slot of `from` through the slot of
// `to` (going past position 8000 to 0 when `to` lies before `from` in the ring) from the
// meter's memory, and, when asked, a read by months in the same program run.
Reports ReadOnce(const sim::MeterMemory& memory, const Date& from, const Date& to, bool months) {
  const int start = archive::DaySlotStart(from.month, from.day);
  const int end = archive::DaySlotStart(to.month, to.day) + archive::kSlotRecords;
  archive::RecordStore records;
  for (int position = start; position != end;) {
    records.Store(static_cast<std::uint16_t>(position), memory.archive[position]);
    position = position == archive::kRingEnd ? 0 : position + 1;
  }
  if (months)
    for (int p = archive::kMonthAreaStart; p < archive::kMonthAreaEnd; ++p)
      records.Store(static_cast<std::uint16_t>(p), memory.archive[p]);
  return report::ExportArchive(records.ArchiveValues, {.hourly = true, .monthly = months});
}

void ExpectSameReports(const Reports& fromDatabase, const Reports& fromMeter) {
  for (std::size_t f = 0; f < report::kReportFileCount; ++f)
    EXPECT_EQ(fromDatabase[f], fromMeter[f]) << "file " << report::ReportFiles()[f].suffix;
}

std::string ErrorOf(store::Store& db, int node, const Date& from, const Date& to) {
  try {
    store::PeriodReport(db, node, from, to, false);
  } catch (const store::StoreError& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST_P(StoreTest, APeriodOverSeveralCallsGivesTheReportsOfOneReadOfItsDays) {
  auto db = open();
  // Nightly calls, each from the last stored day through the meter's today.
  db->storeCall(CallAt(1, {{2026, 3, 11}, 10, 30, 0}, kSeed, DaysOf(2026, 3, 1, 11)));
  db->storeCall(CallAt(1, {{2026, 3, 12}, 9, 0, 0}, kSeed, DaysOf(2026, 3, 11, 12)));
  db->storeCall(CallAt(1, kLastCall, kSeed, DaysOf(2026, 3, 12, 13)));
  const auto memory = sim::GenerateMemory(kSeed, DayCount(kLastCall));
  const Reports reports = store::PeriodReport(*db, 1, {2026, 3, 5}, {2026, 3, 13}, false);
  ExpectSameReports(reports, ReadOnce(memory, {2026, 3, 5}, {2026, 3, 13}, false));
  EXPECT_NE(reports[static_cast<int>(report::ReportFile::Day)].find("2026. 3. 5  0:00"),
            std::string::npos);
  EXPECT_TRUE(reports[static_cast<int>(report::ReportFile::Month)].empty());
}

TEST_P(StoreTest, APeriodAcrossTwoMonthsKeepsEachDayAtItsPlaceInTheRing) {
  auto db = open();
  auto days = DaysOf(2026, 2, 20, 28);
  for (const auto& d : DaysOf(2026, 3, 1, 13)) days.push_back(d);
  db->storeCall(CallAt(2, kLastCall, kSeed, days));
  const auto memory = sim::GenerateMemory(kSeed, DayCount(kLastCall));
  ExpectSameReports(store::PeriodReport(*db, 2, {2026, 2, 25}, {2026, 3, 5}, false),
                    ReadOnce(memory, {2026, 2, 25}, {2026, 3, 5}, false));
}

TEST_P(StoreTest, APeriodOverTheNewYearGoesRoundTheRingAsTheMetersReadDoes) {
  auto db = open();
  const Moment when{{2027, 1, 10}, 7, 0, 0};
  auto days = DaysOf(2026, 12, 20, 31);
  for (const auto& d : DaysOf(2027, 1, 1, 10)) days.push_back(d);
  db->storeCall(CallAt(7, when, kSeed, days));
  const Reports reports = store::PeriodReport(*db, 7, {2026, 12, 28}, {2027, 1, 3}, false);
  ExpectSameReports(reports, ReadOnce(sim::GenerateMemory(kSeed, DayCount(when)),
                                      {2026, 12, 28}, {2027, 1, 3}, false));
  // The counters' file lists the days in the ring's order: January's bank comes first.
  const auto& counters = reports[static_cast<int>(report::ReportFile::HourCounter)];
  EXPECT_LT(counters.find("2027. 1. 3"), counters.find("2026.12.28"));
}

TEST_P(StoreTest, DaysWithoutDataAreLeftOutOfAPeriodAsTheExportLeavesThemOut) {
  auto db = open();
  auto days = DaysOf(2026, 3, 1, 13);
  days.erase(days.begin() + 8);  // the 9th
  days.erase(days.begin() + 6);  // the 7th
  db->storeCall(CallAt(3, kLastCall, kSeed, days));
  auto memory = sim::GenerateMemory(kSeed, DayCount(kLastCall));
  for (const int day : {7, 9}) {
    const auto at = memory.archive.begin() + sim::DaySlotPosition(3, day);
    std::fill(at, at + sim::kSlotWords, sim::kErased);
  }
  ExpectSameReports(store::PeriodReport(*db, 3, {2026, 3, 5}, {2026, 3, 12}, false),
                    ReadOnce(memory, {2026, 3, 5}, {2026, 3, 12}, false));
}

TEST_P(StoreTest, TheMonthSlotsJoinAPeriodsReportsWhenAsked) {
  auto db = open();
  auto call = CallAt(4, kLastCall, kSeed, DaysOf(2026, 3, 1, 13));
  const auto memory = sim::GenerateMemory(kSeed, DayCount(kLastCall));
  call.monthSlots = store::MonthSlotsOf(memory.archive);
  db->storeCall(call);
  const Reports reports = store::PeriodReport(*db, 4, {2026, 3, 1}, {2026, 3, 13}, true);
  ExpectSameReports(reports, ReadOnce(memory, {2026, 3, 1}, {2026, 3, 13}, true));
  EXPECT_NE(reports[static_cast<int>(report::ReportFile::Month)].find("2026. 3 00:00"),
            std::string::npos);
}

TEST_P(StoreTest, APeriodWithoutDataOrBeyondTheRingGivesAMessageAndNoReports) {
  auto db = open();
  db->storeCall(CallAt(5, kLastCall, kSeed, DaysOf(2026, 3, 1, 13)));
  struct Case { int node; Date from, to; const char* message; };
  const Case cases[] = {
      {5, {2026, 3, 20}, {2026, 3, 25}, "Нет данных узла 5 за период с 2026-03-20 по 2026-03-25"},
      {6, {2026, 3, 1}, {2026, 3, 13}, "Нет данных узла 6"},
      // Four banks: January to April fit, the first of May takes the place of the first of
      // January.
      {6, {2026, 1, 1}, {2026, 4, 30}, "Нет данных узла 6"},
      {5, {2026, 1, 1}, {2026, 5, 1}, "день 2026-05-01 занимает в нём место дня 2026-01-01"},
      {6, {2026, 1, 31}, {2026, 5, 1}, "Нет данных узла 6"},
      {5, {2016, 1, 1}, {2026, 3, 13}, "длиннее, чем вмещает архив"},
      {5, {2026, 3, 13}, {2026, 3, 1}, "кончается до начала"},
      {5, {2026, 2, 30}, {2026, 3, 1}, "Нет такого дня: 2026-02-30"},
  };
  for (const auto& c : cases)
    EXPECT_NE(ErrorOf(*db, c.node, c.from, c.to).find(c.message), std::string::npos)
        << ErrorOf(*db, c.node, c.from, c.to);
}
