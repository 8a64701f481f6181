#include "collector/read_plan.h"

#include <algorithm>
#include <cmath>

#include "archive/device_clock.h"
#include "archive/range_selection.h"
#include "platform/clock.h"

namespace collector {
namespace {

constexpr int kMonthsHeld = 4;        // the banks: this month and the three before it
constexpr std::size_t kStampWord = 48;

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

}  // namespace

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
