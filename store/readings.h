#pragma once
// What a call's slots give the public views: the hourly, daily and monthly readings decoded
// by the export's own rules, so that the database and the reports print the same numbers.
// A reading of 0 is the meter's "no reading" (an hour still to come, a point code it does not
// scale) and becomes an empty value, as does a word with all 32 bits set (an erased word: the
// reports print it, but it is no reading). A reading is the decimal the report prints, exact:
// the double nearest to it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace store {

using Reading = std::optional<double>;

struct DecodedHour {
  std::string time;  // "YYYY-MM-DD HH:00"
  Reading reading[2];
};
struct DecodedDay {
  std::string date;  // "YYYY-MM-DD"
  Reading reading[2];
  double hours[2];   // operating time / 100
};
struct DecodedMonth {
  std::string month;  // "YYYY-MM"
  Reading reading[2];
};
struct Decoded {
  std::vector<DecodedHour> hours;  // in time order
  std::vector<DecodedDay> days;
  std::vector<DecodedMonth> months;
};

// The readings of day slots and month slots (monthSlots[i] is record store slot 130 + i).
// Slots and entries whose stamp is no calendar day are left out: they have no place in time.
Decoded DecodeSlots(const std::vector<DaySlot>& daySlots,
                    const std::vector<MonthSlot>& monthSlots);

// The calendar day of a day slot's stamp (word 48), when it holds data and is a real day.
std::optional<Date> SlotDay(const DaySlot& slot);

// Text forms of times as the database keeps them.
std::string DayText(const Date& date);                       // "YYYY-MM-DD"
std::string HourText(const Date& date, int hour);            // "YYYY-MM-DD HH:00"
std::string MomentText(const Moment& moment);                // "YYYY-MM-DD HH:MM:SS"
std::optional<Date> ParseDay(const std::string& text);
std::optional<Moment> ParseMoment(const std::string& text);  // seconds may be left out
// A PC time as an instant: "YYYY-MM-DD HH:MM:SS+00:00", in UTC, from a local time and its offset.
std::string InstantText(const Moment& local);
// An instant of that form (any offset, or none for UTC) in the local time zone, with its offset.
std::optional<Moment> ParseInstant(const std::string& text);
// A PC time as people read it: "YYYY-MM-DD HH:MM:SS+03:00", local time with its offset.
std::string LocalTimeText(const Moment& local);

// A text as both databases take it: each byte that is not part of a well-formed UTF-8
// character, and each NUL, becomes U+FFFD (a modem's garbage in an error text must not cost
// the call).
std::string StorableText(std::string_view text);

bool IsCalendarDay(const Date& date);
int DaysInMonth(int year, int month);

}  // namespace store
