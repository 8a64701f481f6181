/*
 * Builds a period's reports from stored day and month slots. CheckPeriod refuses a period that the
 * meter's ring could not hold at once. FillPeriod then writes each stored day slot at its day's
 * place in an archive::RecordStore and, when asked, the month slots after them, and PeriodReport
 * runs the export on that store. PeriodSeries takes the export's series of such a store and ties
 * its first increments to what the database holds for the day before the period.
 */
#include "store/period_report.h"

#include <cmath>
#include <map>

#include "archive/range_selection.h"
#include "export/export_table.h"
#include "platform/clock.h"
#include "store/readings.h"

namespace store {
namespace {

// Days of the ring: four banks of 31 slots. A longer period holds two days in one slot.
constexpr int kRingDays = 4 * 31;

// A whole-day number from the platform's date encoding, rounded to the nearest integer; the code
// below moves a day back or forward by subtracting or adding 1.
int DayNumber(const Date& date) {
  return static_cast<int>(std::lround(platform::EncodeDateTime({date.year, date.month, date.day})));
}

Date DateOf(int dayNumber) {
  const auto t = platform::DecodeDateTime(dayNumber);
  return {t.year, t.month, t.day};
}

std::string PeriodText(const Date& from, const Date& to) {
  return "с " + DayText(from) + " по " + DayText(to);
}

// Refuses a period that no single read of the ring can hold.
void CheckPeriod(const Date& from, const Date& to) {
  for (const auto& date : {from, to})
    if (!IsCalendarDay(date)) throw StoreError("Нет такого дня: " + DayText(date));
  if (to < from) throw StoreError("Период " + PeriodText(from, to) + " кончается до начала");
  const int first = DayNumber(from), last = DayNumber(to);
  std::map<int, Date> slotDays;
  // Walks at most 125 days, one more than the ring has slots. By the ring's rule, 1 January and 1
  // May both fall into bank 0 at day 1's slot, so a period that spans both is refused and names
  // those two days.
  for (int day = first; day <= last && day - first <= kRingDays; ++day) {
    const Date date = DateOf(day);
    // emplace keeps the first date of each slot, so the message names the earlier day whose place
    // is taken.
    const auto [at, fresh] = slotDays.emplace(archive::DaySlotStart(date.month, date.day), date);
    if (!fresh)
      throw StoreError("Период " + PeriodText(from, to) +
                       " длиннее, чем вмещает архив прибора: день " + DayText(date) +
                       " занимает в нём место дня " + DayText(at->second));
  }
}

// Stores the words at consecutive positions from `position`; each position is cast to 16 bits.
void Place(archive::RecordStore& records, std::size_t position, const std::vector<std::uint32_t>& words) {
  for (std::size_t i = 0; i < words.size(); ++i)
    records.Store(static_cast<std::uint16_t>(position + i), words[i]);
}

// The first row of a series with a reading on the channel but none before it counts from
// `before` (0: none).
void CountFrom(std::vector<report::SeriesRow>& rows, int channel, double before) {
  // Here 0 means no reading, both in `before` and in the rows.
  if (before == 0) return;
  for (auto& row : rows) {
    // A row that already has a previous reading means the series counted itself. Rows without a
    // reading are passed over until the first row with one.
    if (row.previous[channel] != 0) return;
    if (row.reading[channel] == 0) continue;
    // With `before` at 100 and a first reading of 105, previous becomes 100 and the increment 5.
    row.previous[channel] = before;
    row.increment[channel] = row.reading[channel] - before;
    return;
  }
}

}  // namespace

report::ArchiveSeries PeriodSeries(Store& store, int node, const Date& from,
                                   const archive::RecordStore& records,
                                   const report::ExportOptions& options) {
  auto series = report::ExportSeries(records.ArchiveValues, options);
  // The day before the period gives the starting points: its 0:00 day reading, its operating time
  // and its hours.
  const Date dayBefore = DateOf(DayNumber(from) - 1);
  const auto days = store.days(node, dayBefore, dayBefore);
  const auto hours = store.hours(node, dayBefore);
  // The hourly series continues only from a 23:00 reading, the hour just before the period's
  // first.
  const bool lastHour = !hours.empty() && hours.back().time.hour == 23;
  // The operating-time increment is filled in only when the export left the first day uncounted.
  if (!days.empty() && !series.days.empty() && !series.days[0].timeCounted) {
    auto& first = series.days[0];
    for (int channel = 0; channel < 2; ++channel)
      first.timeIncrement[channel] = first.time[channel] - days[0].hours[channel];
    first.timeCounted = true;
  }
  for (int channel = 0; channel < 2; ++channel) {
    CountFrom(series.days, channel, days.empty() ? 0 : days[0].reading[channel]);
    CountFrom(series.hours, channel, lastHour ? hours.back().reading[channel] : 0);
  }
  return series;
}

PeriodRecords FillPeriod(Store& store, int node, const Date& from, const Date& to,
                         bool withMonths, archive::RecordStore& records) {
  // Checked first, so a refused period writes nothing into `records`.
  CheckPeriod(from, to);
  PeriodRecords placed;
  for (const auto& slot : store.daySlots(node, from, to)) {
    const auto day = SlotDay(slot);
    // A slot whose day SlotDay cannot tell is skipped and not counted.
    if (!day) continue;
    Place(records, archive::DaySlotStart(day->month, day->day), slot);
    ++placed.days;
  }
  if (withMonths) {
    const auto slots = store.monthSlots(node);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      // Month slots follow in order from kFirstMonthSlot, each kSlotWords words long.
      Place(records, (report::kFirstMonthSlot + i) * report::kSlotWords, slots[i]);
      ++placed.monthSlots;
    }
  }
  return placed;
}

std::array<std::string, report::kReportFileCount> PeriodReport(Store& store, int node,
                                                               const Date& from, const Date& to,
                                                               bool withMonths) {
  archive::RecordStore records;
  // Only day slots decide whether there is data; month slots alone do not count.
  if (FillPeriod(store, node, from, to, withMonths, records).days == 0)
    throw StoreError("Нет данных узла " + std::to_string(node) + " за период " +
                     PeriodText(from, to));
  return report::ExportArchive(records.ArchiveValues,
                               {.hourly = true, .monthly = withMonths, .hourlyCodeIsFactor = false});
}

}  // namespace store
