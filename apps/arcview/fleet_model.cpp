/*
 * Turns the database's node statuses into the rows the fleet window shows, each with ready texts
 * and a lamp judged against a time the caller gives. FleetModel keeps the window's reading state.
 * A refresh first lets a period that ended on the previous refresh's date follow the calendar. It
 * then rebuilds the rows and, when anything shown changed, reads the selected node again: its days
 * first, then the choice of a day, then that day's hours. Dates become day counts through
 * platform::EncodeDateTime, so day arithmetic crosses month and year ends.
 */
#include "apps/arcview/fleet_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"

namespace arcview {
namespace {

constexpr const char* kNothing = "—";
// After the offset of a meter whose clock is off by more than an hour: its days are misdated.
constexpr const char* kClockOffMark = " ⚠ часы";
constexpr double kOneDay = 1.0;  // the age of a read that still lights the lamp green
constexpr std::size_t kHoursInDay = 24;

double DayCount(const store::Date& date) {
  return platform::EncodeDateTime({date.year, date.month, date.day});
}

double DayCount(const store::Moment& moment) {
  return platform::EncodeDateTime({moment.date.year, moment.date.month, moment.date.day,
                                   moment.hour, moment.minute, moment.second});
}

std::string Printed(const char* format, int a, int b, int c, int d = 0, int e = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b, c, d, e);
  return text;
}

template <class T>
std::string OrNothing(const std::optional<T>& value, std::string (*text)(const T&)) {
  return value ? text(*value) : kNothing;
}

// The change test of refresh compares only the fields a row shows, so a change to any other
// NodeStatus field leaves the window as it is.
bool SameShown(const FleetRow& a, const FleetRow& b) {
  return a.status.node == b.status.node && a.status.name == b.status.name &&
         a.lamp == b.lamp && a.lastOk == b.lastOk && a.newestHour == b.newestHour &&
         a.outcome == b.outcome && a.clockOffset == b.clockOffset &&
         a.status.findings == b.status.findings;
}

}  // namespace

// A failed last call makes the lamp red even when an earlier call succeeded within the day. A
// success is green while now is at most one day after it: a read at 06:30 is still green the next
// day at 06:15 and yellow at 06:45. Neither a success nor a failure gives yellow.
Lamp LampOf(const store::NodeStatus& node, const store::Moment& now) {
  if (node.lastOutcome && *node.lastOutcome != store::Outcome::Ok) return Lamp::Red;
  if (node.lastOk && DayCount(now) - DayCount(*node.lastOk) <= kOneDay) return Lamp::Green;
  return Lamp::Yellow;
}

// A PC time: local, with its offset from UTC.
std::string MomentText(const store::Moment& m) {
  // The sign is printed apart from the size: −16200 s is 270 minutes, shown as -04:30.
  const int minutes = std::abs(m.utcOffsetSeconds) / 60;
  return Printed("%04d-%02d-%02d %02d:%02d", m.date.year, m.date.month, m.date.day, m.hour,
                 m.minute) +
         Printed(" %c%02d:%02d", m.utcOffsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

// Cuts the last blank-separated part only when it starts with a sign, so "… 06:15 +03:00" loses "
// +03:00". The dash, which has no blank, stays as it is.
std::string WithoutOffset(const std::string& momentText) {
  const std::size_t space = momentText.rfind(' ');
  const bool offset = space != std::string::npos && space + 1 < momentText.size() &&
                      (momentText[space + 1] == '+' || momentText[space + 1] == '-');
  return offset ? momentText.substr(0, space) : momentText;
}

std::string HourText(const store::Moment& m) {
  return Printed("%04d-%02d-%02d %02d:00", m.date.year, m.date.month, m.date.day, m.hour);
}

std::string DateText(const store::Date& d) {
  return Printed("%02d.%02d.%04d", d.day, d.month, d.year);
}

std::string IsoDate(const store::Date& d) {
  return Printed("%04d-%02d-%02d", d.year, d.month, d.day);
}

std::string OutcomeWords(store::Outcome outcome) {
  switch (outcome) {
    case store::Outcome::Ok: return "успешно";
    case store::Outcome::Busy: return "занято";
    case store::Outcome::NoCarrier: return "обрыв связи";
    case store::Outcome::NoDialtone: return "нет гудка";
    case store::Outcome::NoAnswer: return "не отвечает";
    case store::Outcome::ModemError: return "ошибка модема";
    case store::Outcome::NoLink: return "прибор молчит";
    case store::Outcome::PortError: return "ошибка порта";
    case store::Outcome::DbError: return "ошибка базы";
  }
  return kNothing;
}

std::string ClockOffsetText(int seconds) {
  const char* sign = seconds > 0 ? "+" : seconds < 0 ? "−" : "";
  const int s = std::abs(seconds);
  // Worked: 65 s gives +1 мин 05 с. 3725 s reaches the last case, 1 hour and 62 % 60 = 2 minutes,
  // giving +1 ч 02 мин; from an hour up the seconds are dropped.
  if (s < 60) return sign + std::to_string(s) + " с";
  if (s < 3600) return sign + Printed("%d мин %02d с", s / 60, s % 60, 0);
  return sign + Printed("%d ч %02d мин", s / 3600, s / 60 % 60, 0);
}

FleetRow RowOf(const store::NodeStatus& status, const store::Moment& now) {
  FleetRow row;
  row.status = status;
  row.lamp = LampOf(status, now);
  row.lastOk = OrNothing(status.lastOk, MomentText);
  row.newestHour = OrNothing(status.newestHour, HourText);
  row.outcome = status.lastOutcome ? OutcomeWords(*status.lastOutcome) : kNothing;
  row.clockOffset = status.clockOffsetSeconds ? ClockOffsetText(*status.clockOffsetSeconds)
                                              : kNothing;
  if (status.clockOff()) row.clockOffset += kClockOffMark;
  return row;
}

FleetSummary Summarize(const std::vector<FleetRow>& rows) {
  FleetSummary summary;
  for (const FleetRow& row : rows) {
    switch (row.lamp) {
      case Lamp::Green: ++summary.green; break;
      case Lamp::Yellow: ++summary.yellow; break;
      case Lamp::Red: ++summary.red; break;
    }
  }
  return summary;
}

store::Date AddDays(const store::Date& date, int days) {
  const platform::DateTime t = platform::DecodeDateTime(DayCount(date) + days);
  return {t.year, t.month, t.day};
}

int DaysBetween(const store::Date& from, const store::Date& to) {
  return static_cast<int>(std::lround(DayCount(to) - DayCount(from)));
}

Period LastDays(const store::Date& today, int count) {
  // Inclusive: a count of 31 starts 30 days before today, and a count of 1 is today alone.
  return {AddDays(today, 1 - count), today};
}

bool FleetModel::refresh(const store::Moment& now) {
  return refresh(now, store_ ? store_->fleet() : std::vector<store::NodeStatus>{});
}

bool FleetModel::refresh(const store::Moment& now, std::vector<store::NodeStatus> fleet) {
  // The period moves before the rows are compared, so a moved period counts as a change and its
  // new days are read below.
  const bool moved = followToday(now.date);
  std::vector<FleetRow> rows;
  for (const store::NodeStatus& status : fleet) rows.push_back(RowOf(status, now));
  const bool changed =
      moved || !std::equal(rows.begin(), rows.end(), rows_.begin(), rows_.end(), SameShown);
  rows_ = std::move(rows);
  // This needs a selected node because readPeriod reads by it. A row() pointer taken before this
  // point no longer points into rows_.
  if (changed && selected_) readPeriod();
  return changed;
}

bool FleetModel::followToday(const store::Date& today) {
  // Only a refresh on a new date, after an earlier one, moves the period, and only when the period
  // ended on the previous date. A period ending on day D moves on by one day when the next refresh
  // falls on D+1; a period chosen to end earlier stays.
  const bool follows = today_ && *today_ != today && period_.to == *today_;
  if (follows) {
    const int days = DaysBetween(*today_, today);
    period_ = {AddDays(period_.from, days), AddDays(period_.to, days)};
  }
  today_ = today;
  return follows;
}

const FleetRow* FleetModel::row(int node) const {
  const auto it = std::find_if(rows_.begin(), rows_.end(),
                               [node](const FleetRow& r) { return r.status.node == node; });
  return it == rows_.end() ? nullptr : &*it;
}

void FleetModel::select(int node) {
  selected_ = node;
  // Forgetting the day makes readPeriod choose the newest whole day of the new node.
  day_.reset();
  readPeriod();
}

void FleetModel::setPeriod(const Period& period) {
  period_ = period;
  if (selected_) readPeriod();
}

void FleetModel::setDay(const store::Date& day) {
  day_ = day;
  readDay();
}

// The day shown stays when it lies in the period; otherwise the newest whole day: the newest
// day is mostly today, read up to the hour of the call, and then the day before it is shown.
void FleetModel::readPeriod() {
  days_.clear();
  if (store_) days_ = store_->days(*selected_, period_.from, period_.to);
  const bool dayInPeriod = day_ && period_.from <= *day_ && *day_ <= period_.to;
  if (dayInPeriod) return readDay();
  day_.reset();
  hours_.clear();
  if (days_.empty()) return;
  // days_ is taken as ordered oldest first, with its back as the newest. Worked: when the newest
  // day holds 7 hours, fewer than 24, the day before it is shown instead, if there is one.
  setDay(days_.back().date);
  if (hours_.size() < kHoursInDay && days_.size() > 1) setDay(days_[days_.size() - 2].date);
}

void FleetModel::readDay() {
  hours_.clear();
  if (store_ && selected_ && day_) hours_ = store_->hours(*selected_, *day_);
}

}  // namespace arcview
