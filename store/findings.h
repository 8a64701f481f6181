#pragma once
// The checks that say which stored numbers to doubt. Those that stand on a node's stored days
// alone are made when a call is stored, for every day its records can have changed, and kept
// in a table; the view `findings` adds to them the two that stand on the calls and today's
// date (the meter's clock at its last read, no successful call for two days).
#include <optional>
#include <vector>

#include "store/readings.h"
#include "store/store.h"

namespace store {

// A stored day of a node as the checks see it.
struct CheckedDay {
  Date date;
  Reading reading[2];        // the counters at 0:00; none: missing or erased
  double hours[2] = {0, 0};  // the operating-time counters at 0:00, hours
  int hoursRead = 0;         // hours of the day with a reading
  bool erasedWord = false;   // the day's record holds a word with all 32 bits set
};

// The span of stored days whose findings a call's days from `first` to `last` can change: a
// day's volume and operating time need the next day, its counter the day before, and the
// median of volumes looks 30 days back.
struct DaySpan {
  Date first, last;
};
DaySpan ChangedFindings(const Date& first, const Date& last);
// The days that the checks of a span need to see: 31 days before it to the day after it.
DaySpan CheckedDays(const DaySpan& span);

// The findings of one node dated within `span`, from its stored days in date order (those that
// CheckedDays names, as far as stored). A day is over, and its missing hours a finding, when
// it lies before `newestHourDay`, the day of the node's newest stored hour (none: no day is
// known to be over).
std::vector<Finding> CheckDays(int node, const std::vector<CheckedDay>& days, const DaySpan& span,
                               const std::optional<Date>& newestHourDay);

// The day `count` days after (or before, when negative) the given one.
Date AddDays(const Date& date, int count);

}  // namespace store
