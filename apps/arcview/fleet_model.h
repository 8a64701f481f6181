#pragma once
// What the fleet window shows, as plain data read from the collection database: one row per
// node with its lamp and texts, and for the selected node the daily readings of a period and
// the hourly readings of one day. The window (viewer_window.h) only draws what this holds;
// the clock comes from the caller, so a test decides what "within the last day" means.
//
// Nothing here writes to the database; a refresh is one fleet query, and a node's charts are
// two more (the days of the period, the hours of the day).
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"

namespace arcview {

// The lamp of a node: green when it was read within the last day, red when its last call
// failed, yellow otherwise (read longer ago, or never).
enum class Lamp { Green, Yellow, Red };
Lamp LampOf(const store::NodeStatus& node, const store::Moment& now);

// Texts of the fleet table ("—" where there is nothing to show).
std::string MomentText(const store::Moment& moment);          // 2026-12-12 06:15 +03:00
// A PC time's text without its offset, for a narrow cell (the offset goes to its tooltip).
std::string WithoutOffset(const std::string& momentText);     // 2026-12-12 06:15
std::string HourText(const store::Moment& hour);              // 2026-12-12 06:00
std::string DateText(const store::Date& date);                // 12.12.2026
std::string OutcomeWords(store::Outcome outcome);             // the operator's words
std::string ClockOffsetText(int seconds);                     // +1 мин 05 с, −12 с

struct FleetRow {
  store::NodeStatus status;
  Lamp lamp = Lamp::Yellow;
  std::string lastOk, newestHour, outcome, clockOffset;
};
FleetRow RowOf(const store::NodeStatus& status, const store::Moment& now);

// How many nodes show each lamp.
struct FleetSummary {
  int green = 0, yellow = 0, red = 0;
};
FleetSummary Summarize(const std::vector<FleetRow>& rows);

// Calendar arithmetic on the database's dates.
store::Date AddDays(const store::Date& date, int days);
int DaysBetween(const store::Date& from, const store::Date& to);  // to − from
std::string IsoDate(const store::Date& date);                      // 2026-12-12

// An inclusive range of days.
struct Period {
  store::Date from, to;
  friend bool operator==(const Period&, const Period&) = default;
};
// The `count` days that end with `today`.
Period LastDays(const store::Date& today, int count);
constexpr int kDefaultPeriodDays = 31;

// The window's state over the database: the fleet, the selected node, its period and day.
class FleetModel {
 public:
  explicit FleetModel(store::Store& store) : store_(&store) {}
  // Without a database: the fleet stays empty.
  FleetModel() = default;

  // Reads the fleet anew and decides the lamps by `now`. True when anything shown changed;
  // then the selected node's readings are read again too, for a new call may have brought
  // them. A period that ended on the day of the previous refresh moves on with the date, so
  // a window left open overnight still shows the last days.
  bool refresh(const store::Moment& now);
  // The same with the fleet as read already (away from the window's thread).
  bool refresh(const store::Moment& now, std::vector<store::NodeStatus> fleet);
  const std::vector<FleetRow>& rows() const { return rows_; }
  const FleetRow* row(int node) const;

  // Selects a node and reads its period; the day shown is the newest day of the period with
  // readings (none when the period has none).
  void select(int node);
  void setPeriod(const Period& period);
  void setDay(const store::Date& day);

  std::optional<int> selected() const { return selected_; }
  const Period& period() const { return period_; }
  std::optional<store::Date> day() const { return day_; }
  const std::vector<store::DayReading>& days() const { return days_; }
  const std::vector<store::HourReading>& hours() const { return hours_; }

 private:
  void readPeriod();
  void readDay();

  bool followToday(const store::Date& today);

  store::Store* store_ = nullptr;
  std::optional<store::Date> today_;  // of the previous refresh
  std::vector<FleetRow> rows_;
  std::optional<int> selected_;
  Period period_;
  std::optional<store::Date> day_;
  std::vector<store::DayReading> days_;
  std::vector<store::HourReading> hours_;
};

}  // namespace arcview
