#include "collector/read_plan.h"

#include <algorithm>
#include <cmath>

#include "archive/device_clock.h"
#include "archive/range_selection.h"
#include "export/export_table.h"
#include "platform/clock.h"

namespace collector {
namespace {

constexpr int kMonthsHeld = 4;        // the banks: this month and the three before it
constexpr std::size_t kStampWord = 48;
constexpr int kYearSlots = 16;          // month slots 130 to 145, one per year, round
constexpr int kEntryWords = 5;
constexpr int kPointCodesWord = 62;     // and 63
// Missed more months than a year's slot holds: the slots may hold entries the database never
// saw, so the area is read whole.
constexpr int kMostMonthsPatched = 12;

long DayNumber(const store::Date& d) {
  return std::lround(std::floor(platform::EncodeDateTime({d.year, d.month, d.day}) + 1e-9));
}

store::Date DateOf(long dayNumber) {
  const platform::DateTime t = platform::DecodeDateTime(static_cast<double>(dayNumber));
  return {t.year, t.month, t.day};
}

// The first day of the oldest month the meter still holds.
store::Date OldestHeld(const store::Date& today) {
  const int index = today.year * 12 + (today.month - 1) - (kMonthsHeld - 1);
  return {index / 12, index % 12 + 1, 1};
}

// Months as one count: year × 12 + month - 1.
int MonthIndex(int year, int month) { return year * 12 + month - 1; }

// The first record of the month slot of a year.
int YearSlotPosition(int year) {
  const int slot = ((year - 2000) % kYearSlots + kYearSlots) % kYearSlots;
  return (static_cast<int>(report::kFirstMonthSlot) + slot) * archive::kSlotRecords;
}

// The newest month with an entry in the stored slots, as a month index, at or before the month
// `last`: an entry a meter wrote while its clock was ahead names no month that has begun.
std::optional<int> NewestStoredMonth(const std::vector<store::MonthSlot>& stored, int last) {
  std::optional<int> newest;
  for (const store::MonthSlot& slot : stored)
    for (std::size_t word = 0; word + kEntryWords <= kPointCodesWord; word += kEntryWords) {
      const std::uint32_t stamp = slot[word];
      if (!report::HasData(stamp)) continue;
      const auto clock = archive::UnpackClock(stamp / 1000000 * 1000000 + 10000);  // day 1
      if (!clock) continue;
      const int month = MonthIndex(clock->year, clock->month);
      if (month <= last && (!newest || month > *newest)) newest = month;
    }
  return newest;
}

Span Records(int start, int count) {
  return {static_cast<std::uint16_t>(start), start + count};
}

}  // namespace

MonthRead PlanMonthRead(const std::vector<store::MonthSlot>& stored, const store::Date& today) {
  const MonthRead whole{true, {{archive::MonthsRange().start, archive::MonthsRange().end}}};
  const int last = MonthIndex(today.year, today.month);
  const auto newest = NewestStoredMonth(stored, last);
  if (!newest) return whole;
  // The month's own entry is read even when one is stored (the month has no monthly read yet).
  const int first = std::min(*newest + 1, last);
  if (last - first >= kMostMonthsPatched) return whole;
  MonthRead read{false, {}};
  std::vector<int> years;
  for (int month = first; month <= last; ++month) {
    const int year = month / 12;
    const int entry = YearSlotPosition(year) + kEntryWords * (month % 12);
    if (!read.spans.empty() && read.spans.back().end == entry) read.spans.back().end += kEntryWords;
    else read.spans.push_back(Records(entry, kEntryWords));
    if (years.empty() || years.back() != year) years.push_back(year);
  }
  for (int year : years) read.spans.push_back(Records(YearSlotPosition(year) + kPointCodesWord, 2));
  return read;
}

std::vector<store::MonthSlot> MonthSlotsAfterRead(const MonthRead& read,
                                                  std::vector<store::MonthSlot> stored,
                                                  const std::vector<std::uint32_t>& archiveValues) {
  if (read.whole) return store::MonthSlotsOf(archiveValues);
  for (const Span& span : read.spans)
    for (int position = span.start; position < span.end; ++position) {
      const std::size_t slot = static_cast<std::size_t>(position / archive::kSlotRecords) -
                               report::kFirstMonthSlot;
      stored.at(slot).at(static_cast<std::size_t>(position % archive::kSlotRecords)) =
          archiveValues.at(static_cast<std::size_t>(position));
    }
  return stored;
}

store::Date FirstDayToRead(const std::optional<store::Date>& lastStored, const store::Date& today,
                           int firstDays) {
  const store::Date yesterday = DateOf(DayNumber(today) - 1);
  const store::Date wanted = lastStored ? std::min(*lastStored, yesterday)
                                        : DateOf(DayNumber(today) - std::max(firstDays, 1) + 1);
  return std::min(std::max(wanted, OldestHeld(today)), today);
}

std::vector<store::Date> DaysBetween(const store::Date& from, const store::Date& to) {
  std::vector<store::Date> days;
  for (long d = DayNumber(from); d <= DayNumber(to); ++d) days.push_back(DateOf(d));
  return days;
}

int DaySlotPosition(const store::Date& day) { return archive::DaySlotStart(day.month, day.day); }

std::vector<Span> DaySpans(const std::vector<store::Date>& days) {
  std::vector<Span> spans;
  for (const store::Date& day : days) {
    const int start = DaySlotPosition(day);
    if (!spans.empty() && spans.back().end == start) {
      spans.back().end += archive::kSlotRecords;
    } else {
      spans.push_back({static_cast<std::uint16_t>(start), start + archive::kSlotRecords});
    }
  }
  return spans;
}

bool SlotHoldsDay(const std::uint32_t* slot, const store::Date& day) {
  const std::uint32_t stamp = slot[kStampWord];
  return stamp / 10000 == archive::PackClock({day.year, day.month, day.day}) / 10000;
}

}  // namespace collector
