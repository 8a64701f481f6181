// The fleet window's model: lamps by the age of the last read and the last outcome, the texts
// of the fleet table, the period and day of the charts, and the refresh that notices a call.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "apps/arcview/collector_settings.h"
#include "apps/arcview/fleet_model.h"

using namespace arcview;
using store::Date;
using store::Moment;
using store::Outcome;

namespace {

// A database that answers with what the test put in and counts the questions.
class ShownStore : public store::Store {
 public:
  std::vector<store::NodeStatus> nodes;
  std::map<int, std::vector<store::DayReading>> daysOf;
  std::set<Date> partial;  // days read up to hour 2 only (the call came at 02:xx)
  int dayQueries = 0, hourQueries = 0;

  std::vector<store::NodeStatus> fleet() override { return nodes; }
  std::vector<store::DayReading> days(int node, const Date& from, const Date& to) override {
    ++dayQueries;
    std::vector<store::DayReading> in;
    for (const auto& d : daysOf[node])
      if (from <= d.date && d.date <= to) in.push_back(d);
    return in;
  }
  std::vector<store::Finding> findings(const Date&, const Date&) override { return {}; }
  std::map<int, std::vector<store::DayReading>> fleetDays(const Date&, const Date&) override {
    return {};
  }
  std::map<int, std::vector<store::MonthSlot>> fleetMonthSlots() override { return {}; }
  std::vector<store::HourReading> hours(int node, const Date& day) override {
    ++hourQueries;
    std::vector<store::HourReading> out;
    const int hours = partial.count(day) ? 3 : 24;
    for (int h = 0; h < hours; ++h) out.push_back({{day, h}, {node * 1000.0 + h, day.day * 1.0}});
    return out;
  }
  std::optional<Date> lastStoredDay(int, const Date&) override { return {}; }
  bool hasMonthlyRead(int, int, int) override { return false; }
  bool claimNode(int, const Moment&) override { return true; }
  void releaseNode(int) override {}
  void keepClaims() override {}
  void checkWritable() override {}
  void noteArrival(const std::string&, const std::string&, std::optional<int>,
                   const store::Moment&) override {}
  void noteModemLink(int, const std::string&) override {}
  void dropModemLink(int) override {}
  void keepModemLinks() override {}
  std::map<int, std::string> modemLinks() override { return {}; }
  store::Stored storeCall(const store::Call&) override { return {}; }
  std::vector<store::DaySlot> daySlots(int, const Date&, const Date&) override { return {}; }
  std::vector<store::MonthSlot> monthSlots(int) override { return {}; }
};

const Moment kNow{{2026, 12, 12}, 8, 30, 0};

store::NodeStatus Node(int number, std::optional<Moment> lastOk, std::optional<Outcome> last) {
  store::NodeStatus n;
  n.node = number;
  n.name = "Узел " + std::to_string(number);
  n.lastOk = lastOk;
  n.lastOutcome = last;
  return n;
}

store::DayReading Day(Date date, double c1, double c2) {
  store::DayReading d;
  d.date = date;
  d.consumption[0] = c1;
  d.consumption[1] = c2;
  return d;
}

}  // namespace

TEST(FleetLamp, GreenWithinADayRedAfterAFailureYellowOtherwise) {
  struct Case {
    const char* what;
    std::optional<Moment> lastOk;
    std::optional<Outcome> last;
    Lamp lamp;
  } cases[] = {
      {"read an hour ago", Moment{{2026, 12, 12}, 7, 30}, Outcome::Ok, Lamp::Green},
      {"read exactly a day ago", Moment{{2026, 12, 11}, 8, 30}, Outcome::Ok, Lamp::Green},
      {"read a day and a minute ago", Moment{{2026, 12, 11}, 8, 29}, Outcome::Ok, Lamp::Yellow},
      {"read across a month's end", Moment{{2026, 11, 30}, 23, 0}, Outcome::Ok, Lamp::Yellow},
      {"never called", std::nullopt, std::nullopt, Lamp::Yellow},
      {"read today, then busy", Moment{{2026, 12, 12}, 6, 0}, Outcome::Busy, Lamp::Red},
      {"never read, silent meter", std::nullopt, Outcome::NoLink, Lamp::Red},
      {"stored nothing: database failed", Moment{{2026, 12, 12}, 6, 0}, Outcome::DbError,
       Lamp::Red},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LampOf(Node(1, c.lastOk, c.last), kNow), c.lamp) << c.what;
}

TEST(FleetTexts, MomentsOutcomesAndClockOffsetsReadAsTheOperatorExpects) {
  store::NodeStatus n = Node(7, Moment{{2026, 3, 5}, 6, 7, 59, 10800}, Outcome::NoAnswer);
  n.newestHour = Moment{{2026, 3, 5}, 5, 0};
  n.clockOffsetSeconds = -75;
  const FleetRow row = RowOf(n, kNow);
  EXPECT_EQ(row.lastOk, "2026-03-05 06:07 +03:00");  // the PC's local time with its zone
  EXPECT_EQ(WithoutOffset(row.lastOk), "2026-03-05 06:07");
  EXPECT_EQ(WithoutOffset("2026-03-05 06:07 -05:00"), "2026-03-05 06:07");
  EXPECT_EQ(row.newestHour, "2026-03-05 05:00");
  EXPECT_EQ(row.outcome, "не отвечает");
  EXPECT_EQ(row.clockOffset, "−1 мин 15 с");

  const FleetRow empty = RowOf(Node(8, std::nullopt, std::nullopt), kNow);
  EXPECT_EQ(empty.lastOk, "—");
  EXPECT_EQ(empty.newestHour, "—");
  EXPECT_EQ(empty.outcome, "—");
  EXPECT_EQ(empty.clockOffset, "—");

  const std::pair<int, const char*> offsets[] = {
      {0, "0 с"}, {5, "+5 с"}, {-59, "−59 с"}, {60, "+1 мин 00 с"}, {3599, "+59 мин 59 с"},
      {3600, "+1 ч 00 мин"}, {-90061, "−25 ч 01 мин"}};
  for (const auto& [seconds, text] : offsets) EXPECT_EQ(ClockOffsetText(seconds), text) << seconds;

  // A clock off by more than an hour is flagged: the meter stamps its days by it.
  for (const auto& [seconds, text] : {std::pair{3600, "+1 ч 00 мин"},
                                      std::pair{-3601, "−1 ч 00 мин ⚠ часы"},
                                      std::pair{7812000, "+2170 ч 00 мин ⚠ часы"}}) {
    n.clockOffsetSeconds = seconds;
    EXPECT_EQ(RowOf(n, kNow).clockOffset, text) << seconds;
  }
}

TEST(FleetTexts, EveryOutcomeHasWordsOfItsOwn) {
  std::set<std::string> seen;
  for (int o = 0; o <= static_cast<int>(Outcome::DbError); ++o)
    EXPECT_TRUE(seen.insert(OutcomeWords(static_cast<Outcome>(o))).second) << o;
}

TEST(FleetPeriod, LastDaysEndTodayAndCrossMonthAndYearEnds) {
  EXPECT_EQ(LastDays({2026, 12, 12}, 31), (Period{{2026, 11, 12}, {2026, 12, 12}}));
  EXPECT_EQ(LastDays({2026, 1, 10}, 31), (Period{{2025, 12, 11}, {2026, 1, 10}}));
  EXPECT_EQ(LastDays({2024, 3, 1}, 2), (Period{{2024, 2, 29}, {2024, 3, 1}}));
  EXPECT_EQ(DaysBetween({2025, 12, 11}, {2026, 1, 10}), 30);
  EXPECT_EQ(IsoDate({2026, 1, 2}), "2026-01-02");
}

TEST(FleetModelTest, SelectingANodeShowsItsNewestDayAndKeepsAChosenDayInThePeriod) {
  ShownStore db;
  db.nodes = {Node(1, kNow, Outcome::Ok), Node(2, std::nullopt, std::nullopt)};
  db.daysOf[1] = {Day({2026, 12, 1}, 1, 2), Day({2026, 12, 3}, 3, 4), Day({2026, 12, 9}, 5, 6)};
  FleetModel model(db);
  model.setPeriod({{2026, 12, 1}, {2026, 12, 5}});
  model.refresh(kNow);

  model.select(1);
  ASSERT_EQ(model.days().size(), 2u);
  EXPECT_EQ(model.day(), (Date{2026, 12, 3}));
  ASSERT_EQ(model.hours().size(), 24u);
  EXPECT_EQ(model.hours()[5].reading[0], 1005.0);

  model.setDay({2026, 12, 1});
  model.setPeriod({{2026, 11, 20}, {2026, 12, 10}});
  EXPECT_EQ(model.days().size(), 3u);
  EXPECT_EQ(model.day(), (Date{2026, 12, 1})) << "a chosen day in the new period stays";

  model.setPeriod({{2026, 12, 8}, {2026, 12, 31}});
  EXPECT_EQ(model.day(), (Date{2026, 12, 9})) << "a day outside the period gives way";

  model.select(2);
  EXPECT_TRUE(model.days().empty());
  EXPECT_FALSE(model.day());
  EXPECT_TRUE(model.hours().empty());
}

TEST(FleetModelTest, WhenTheNewestDayIsReadOnlyInPartTheDayBeforeItIsShown) {
  ShownStore db;
  db.nodes = {Node(1, kNow, Outcome::Ok), Node(2, kNow, Outcome::Ok)};
  db.daysOf[1] = {Day({2026, 12, 11}, 1, 1), Day({2026, 12, 12}, 1, 1)};
  db.daysOf[2] = {Day({2026, 12, 12}, 1, 1)};
  db.partial = {{2026, 12, 12}};
  FleetModel model(db);
  model.setPeriod(LastDays({2026, 12, 12}, 31));
  model.refresh(kNow);

  model.select(1);
  EXPECT_EQ(model.day(), (Date{2026, 12, 11}));
  EXPECT_EQ(model.hours().size(), 24u);
  model.select(2);
  EXPECT_EQ(model.day(), (Date{2026, 12, 12})) << "no earlier day: the part read is shown";
  EXPECT_EQ(model.hours().size(), 3u);
  model.setDay({2026, 12, 12});
  model.select(1);
  EXPECT_EQ(model.day(), (Date{2026, 12, 11})) << "another node starts at its own day";
}

TEST(FleetModelTest, RefreshReportsAChangeOnlyWhenSomethingShownChangedAndRereadsTheNode) {
  ShownStore db;
  db.nodes = {Node(1, Moment{{2026, 12, 11}, 9, 0}, Outcome::Ok)};
  db.daysOf[1] = {Day({2026, 12, 11}, 1, 1)};
  FleetModel model(db);
  model.setPeriod(LastDays({2026, 12, 12}, 31));
  EXPECT_TRUE(model.refresh(kNow));
  model.select(1);
  const int queries = db.dayQueries;

  EXPECT_FALSE(model.refresh(kNow));
  EXPECT_EQ(db.dayQueries, queries) << "an unchanged fleet reads no readings";

  EXPECT_TRUE(model.refresh(Moment{{2026, 12, 12}, 9, 1})) << "the lamp turned yellow";
  EXPECT_EQ(model.rows()[0].lamp, Lamp::Yellow);

  db.nodes[0].lastOk = Moment{{2026, 12, 12}, 9, 5};
  db.daysOf[1].push_back(Day({2026, 12, 12}, 2, 2));
  EXPECT_TRUE(model.refresh(Moment{{2026, 12, 12}, 9, 6}));
  EXPECT_EQ(model.rows()[0].lamp, Lamp::Green);
  EXPECT_EQ(model.days().size(), 2u) << "the new call's day is read";

  const FleetSummary summary = Summarize(model.rows());
  EXPECT_EQ(summary.green, 1);
  EXPECT_EQ(summary.yellow + summary.red, 0);
}

TEST(CollectorSettings, TheNightlyRunsOptionsAreSplitAsTheServiceSplitsThem) {
  using Words = std::vector<std::string>;
  const std::pair<const char*, Words> cases[] = {
      {"# Options\n#   ARCCOLLECT_OPTIONS=\"--modem /dev/ttyUSB9\"\n"
       "ARCCOLLECT_OPTIONS=\"--modem /dev/ttyUSB0 --modem /dev/ttyUSB1  --sync-clock 60\"\n",
       {"--modem", "/dev/ttyUSB0", "--modem", "/dev/ttyUSB1", "--sync-clock", "60"}},
      {"ARCCOLLECT_OPTIONS='--modem sim'\r\n", {"--modem", "sim"}},
      {"ARCCOLLECT_OPTIONS=--modem /dev/ttyS0\n", {"--modem", "/dev/ttyS0"}},
      {"ARCCOLLECT_OPTIONS=\"--modem a\"\nARCCOLLECT_OPTIONS=\"--modem b\"\n", {"--modem", "b"}},
      {"OTHER=1\n", {}},
      {"", {}},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(CollectorOptions(text), words) << text;
}

TEST(FleetModelTest, APeriodEndingTodayMovesOnWithTheDateAndAChosenOneStays) {
  ShownStore db;
  db.nodes = {Node(1, kNow, Outcome::Ok)};
  FleetModel model(db);
  model.setPeriod(LastDays({2026, 12, 12}, 31));
  model.refresh({{2026, 12, 12}, 23, 59, 0});
  EXPECT_TRUE(model.refresh({{2026, 12, 13}, 0, 0, 5})) << "the date changed: redrawn";
  EXPECT_EQ(model.period(), LastDays({2026, 12, 13}, 31));
  EXPECT_FALSE(model.refresh({{2026, 12, 13}, 0, 0, 10}));

  model.setPeriod({{2026, 11, 1}, {2026, 11, 30}});
  model.refresh({{2026, 12, 14}, 0, 0, 0});
  EXPECT_EQ(model.period(), (Period{{2026, 11, 1}, {2026, 11, 30}}));
}
