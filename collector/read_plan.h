#pragma once
// What a call reads of the meter's archive. The day slots (64 records a day) sit in four
// banks of 31 slots, a month in bank (month - 1) mod 4, so the meter holds its current month
// and the three before it. A call reads the days from the last day already stored (it may
// have been read before its last hour), or from the meter's yesterday if that is earlier, through
// the meter's today; on first contact a number of days back. So a meter whose clock once ran
// ahead (a stored day after its today) or was set back still has its last days read whole. Consecutive days of consecutive slots are read in one run of the engine; a slot
// between them that belongs to no day (31 April) is skipped.
#include <cstdint>
#include <optional>
#include <vector>

#include "store/store.h"

namespace collector {

// Records [start, end) of the archive, read in one run.
struct Span {
  std::uint16_t start = 0;
  std::int32_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// The first day to read: the last stored day or the meter's yesterday, whichever is earlier, or
// on first contact the day `firstDays` - 1 before today; never before the oldest day the meter
// holds.
store::Date FirstDayToRead(const std::optional<store::Date>& lastStored, const store::Date& today,
                           int firstDays);

// The days from `from` through `to`, in order.
std::vector<store::Date> DaysBetween(const store::Date& from, const store::Date& to);

// The runs of records that hold the day slots of those days.
std::vector<Span> DaySpans(const std::vector<store::Date>& days);

// The first record of a day's slot.
int DaySlotPosition(const store::Date& day);

// Whether the 64 words read at a day's slot are that day's: its stamp (word 48) names the day.
// A slot not yet written, or left from the same day four months earlier, is not.
bool SlotHoldsDay(const std::uint32_t* slot, const store::Date& day);

// The monthly area: a slot per year (130 + year mod 16), an entry of five words per month in it
// (word 5 × (month - 1)), the point codes of the year in words 62 and 63. An entry is written
// once, when its month begins. So a node whose month slots are stored reads the monthly area
// whole only once: on a month's first night it reads the entries of the months the database
// does not hold yet and their years' point codes, and patches them into the stored slots; the
// slots are then those a whole read would have brought, but for the two words between the
// entries and the point codes (60 and 61), which hold nothing and keep what was stored.
struct MonthRead {
  bool whole = true;       // the whole area: nothing stored yet, or too much missed
  std::vector<Span> spans;  // the records to read, in order
};

// What to read of the monthly area, given the stored month slots (index i is slot 130 + i, as
// Store::monthSlots gives them; empty when none) and the meter's today.
MonthRead PlanMonthRead(const std::vector<store::MonthSlot>& stored, const store::Date& today);

// The month slots after a read: a whole read's own, or the stored ones with what the spans read
// written over them.
std::vector<store::MonthSlot> MonthSlotsAfterRead(const MonthRead& read,
                                                  std::vector<store::MonthSlot> stored,
                                                  const std::vector<std::uint32_t>& archiveValues);

}  // namespace collector
