/*
 * Runs the per-day checks on one node's stored days and works out the spans of days they need.
 * CheckDays indexes the days by day number in a DayIndex. For each day inside the span it calls
 * CheckCounters, CheckVolumes and IdleChannels, which reach neighbouring days through that index,
 * and it adds the erased-word and missing-hours findings itself. ChangedFindings and CheckedDays
 * turn the dates a call touched into the span to check again and the wider span of days to load.
 */
#include "store/findings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

namespace store {
namespace {

constexpr int kHoursInDay = 24;
// The volume-high text itself says "30 days" and "three medians", so it follows this value and the
// factor below only as written.
constexpr int kMedianDays = 30;  // the volume check's look back
constexpr double kHighVolumeFactor = 3;

// Days since 1970-01-01 in the proleptic Gregorian calendar, so neighbouring days differ by 1
// across month and year ends: 1970-01-02 gives 1.
int DayNumber(const Date& date) {
  using namespace std::chrono;
  return sys_days(year_month_day(year(date.year), month(static_cast<unsigned>(date.month)),
                                 day(static_cast<unsigned>(date.day))))
      .time_since_epoch()
      .count();
}

// The inverse of DayNumber.
Date DateOfNumber(int number) {
  using namespace std::chrono;
  const year_month_day ymd{sys_days(days(number))};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

std::string Decimals(double value, int decimals) {
  char text[40];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Channel indices 0 and 1 are shown as 1 and 2.
std::string Channel(int ch) { return "канал " + std::to_string(ch + 1); }

// A node's days by day number, with what the checks ask of a day's neighbours.
class DayIndex {
 public:
  // Holds pointers into `days`, so that vector must stay unchanged while the index is in use; of
  // two days with the same date, the later one wins.
  explicit DayIndex(const std::vector<CheckedDay>& days) {
    for (const CheckedDay& d : days) byNumber_[DayNumber(d.date)] = &d;
  }
  const CheckedDay* at(int number) const {
    const auto found = byNumber_.find(number);
    return found == byNumber_.end() ? nullptr : found->second;
  }
  // The day's volume: the next day's counter less its own, none when either is missing.
  std::optional<double> volume(int number, int ch) const {
    const CheckedDay* d = at(number);
    const CheckedDay* next = at(number + 1);
    if (!d || !next || !d->reading[ch] || !next->reading[ch]) return std::nullopt;
    // Rounded to thousandths: 105.1234 less 100.0001 gives 5.1233, which is kept as 5.123.
    return std::round((*next->reading[ch] - *d->reading[ch]) * 1000) / 1000;
  }
  // The median of the volumes of the days before the given one, none when no volume is known.
  std::optional<double> medianBefore(int number, int ch) const {
    std::vector<double> volumes;
    // Covers the 30 days from number-30 to number-1; the volume of the last of them uses the given
    // day's own counter.
    for (int n = number - kMedianDays; n < number; ++n)
      if (const auto v = volume(n, ch)) volumes.push_back(*v);
    if (volumes.empty()) return std::nullopt;
    std::sort(volumes.begin(), volumes.end());
    const std::size_t half = volumes.size() / 2;
    // For an even count, the mean of the middle two: {2, 4} gives 3, while {2, 4, 9} gives 4.
    return volumes.size() % 2 ? volumes[half] : (volumes[half - 1] + volumes[half]) / 2;
  }

 private:
  std::map<int, const CheckedDay*> byNumber_;
};

void CheckCounters(const DayIndex& index, int number, std::vector<std::string>& counterDown) {
  const CheckedDay* d = index.at(number);
  const CheckedDay* before = index.at(number - 1);
  // The first stored day, or a day after a gap, has nothing to compare with; a channel is compared
  // only when both of its readings exist.
  if (!before) return;
  for (int ch = 0; ch < 2; ++ch)
    if (d->reading[ch] && before->reading[ch] && *d->reading[ch] < *before->reading[ch])
      counterDown.push_back(Channel(ch) + ": показание " + Decimals(*d->reading[ch], 3) +
                            " меньше предыдущего " + Decimals(*before->reading[ch], 3));
}

// The channels whose operating time stood still through the day ("1", "2", "1 и 2"), empty
// when none did or the next day is not stored.
std::string IdleChannels(const DayIndex& index, int number) {
  const CheckedDay* d = index.at(number);
  const CheckedDay* next = index.at(number + 1);
  if (!next) return {};
  bool idle[2];
  for (int ch = 0; ch < 2; ++ch)
    idle[ch] = std::round((next->hours[ch] - d->hours[ch]) * 100) == 0;
  if (idle[0] && idle[1]) return "1 и 2";
  return idle[0] ? "1" : idle[1] ? "2" : "";
}

void CheckVolumes(const DayIndex& index, int number, std::vector<std::string>& high) {
  for (int ch = 0; ch < 2; ++ch) {
    const auto v = index.volume(number, ch);
    // The median is looked up only when the day's own volume is known.
    const auto median = v ? index.medianBefore(number, ch) : std::nullopt;
    // A zero median gives no finding. With a median of 2, a volume of 6.5 is above 3 × 2 and is
    // reported; a volume of 6 is not.
    if (median && *median > 0 && *v > kHighVolumeFactor * *median)
      high.push_back(Channel(ch) + ": расход " + Decimals(*v, 3) + " м³ больше трёх медиан (" +
                     Decimals(*median, 3) + " м³) суток за 30 дней до него");
  }
}

}  // namespace

Date AddDays(const Date& date, int count) { return DateOfNumber(DayNumber(date) + count); }

DaySpan ChangedFindings(const Date& first, const Date& last) {
  // One day back, because the day before's volume and operating time use the first day's counter.
  // Thirty days on, because the last day's volume goes into the medians of the next 30 days.
  return {AddDays(first, -1), AddDays(last, kMedianDays)};
}

DaySpan CheckedDays(const DaySpan& span) {
  // Reaches back far enough for the first day's counter comparison and its 30-day median, and one
  // day past the span for the last day's volume and operating time.
  return {AddDays(span.first, -kMedianDays - 1), AddDays(span.last, 1)};
}

std::vector<Finding> CheckDays(int node, const std::vector<CheckedDay>& days, const DaySpan& span,
                               const std::optional<Date>& newestHourDay) {
  const DayIndex index(days);
  std::vector<Finding> found;
  const auto add = [&](const Date& date, const char* kind, const std::string& detail) {
    found.push_back({node, date, kind, detail});
  };
  // Days outside the span only serve as neighbours: they are indexed but get no findings. Each
  // day's findings come in a fixed order: counter-down, erased-word, hours-missing, no-operation,
  // volume-high.
  for (const CheckedDay& d : days) {
    if (d.date < span.first || d.date > span.last) continue;
    const int number = DayNumber(d.date);
    std::vector<std::string> counterDown, high;
    CheckCounters(index, number, counterDown);
    CheckVolumes(index, number, high);
    for (const auto& detail : counterDown) add(d.date, "counter-down", detail);
    if (d.erasedWord) add(d.date, "erased-word", "в записи суток есть стёртое слово (все единицы)");
    // A day before the day of the newest stored hour is over; with 20 hours read, it reports 4
    // missing. Without newestHourDay, no day counts as over.
    if (d.hoursRead < kHoursInDay && newestHourDay && d.date < *newestHourDay)
      add(d.date, "hours-missing", "нет часовых показаний: " + std::to_string(kHoursInDay - d.hoursRead));
    if (const std::string idle = IdleChannels(index, number); !idle.empty())
      add(d.date, "no-operation", "канал " + idle + ": наработка за сутки 0 ч");
    for (const auto& detail : high) add(d.date, "volume-high", detail);
  }
  return found;
}

}  // namespace store
