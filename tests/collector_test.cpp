// The collector on virtual time: a fleet of simulated meters behind simulated modems, an
// in-memory database, and whole collection runs: the share-out over the modems, the modem's
// answers, incremental reads, retries, the clock set, and a database that fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "collector/collection.h"
#include "collector/read_plan.h"
#include "platform/errors.h"
#include "platform/virtual/memory_line.h"
#include "platform/virtual/virtual_loop.h"
#include "sim/fleet.h"
#include "sim/line_sim.h"
#include "tests/memory_store.h"

namespace {

using collector::CallLine;
using collector::Node;
using store::Date;
using store::Outcome;

std::string Phone(int n) { return "+7900100" + std::to_string(1000 + n); }

std::vector<Node> DialledNodes(int count) {
  std::vector<Node> nodes;
  for (int n = 1; n <= count; ++n) nodes.push_back({n, "Узел " + std::to_string(n), Phone(n), "", 0});
  return nodes;
}

std::string TempFolder(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() /
                   (name + "_" + std::to_string(::getpid()) + "_" +
                    std::to_string(reinterpret_cast<std::uintptr_t>(&name)));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string() + "/";
}

// Modems with a fleet behind them on in-memory lines, a meter on a line of its own for nodes
// with a port, and the database in memory.
class Rig {
 public:
  explicit Rig(int modems, sim::FleetOptions fleet = {}, sim::ModemOptions modem = {})
      : fleet_(loop, std::move(fleet)), direct_(loop) {
    for (int i = 1; i <= modems; ++i) {
      const std::string name = "/dev/modem" + std::to_string(i);
      auto line = std::make_unique<platform::MemoryLine>(loop);
      auto front = std::make_unique<sim::FleetModem>(loop, fleet_, modem);
      line->onPeerReceives = [m = front.get()](const std::string& b) { m->receive(b); };
      front->send = [l = line.get()](const std::string& b) { l->peerSend(b); };
      lines[name] = std::move(line);
      fronts_.push_back(std::move(front));
      modemNames.push_back(name);
    }
  }
  ~Rig() { std::filesystem::remove_all(settings.dataDir); }

  // One collection run to its end; the lines it printed.
  std::vector<CallLine> run(const std::vector<Node>& nodes) {
    collector::Collection run(loop, db, modemNames, nodes, settings,
                              [this](const Node&, int) { return ports(); });
    std::vector<CallLine> printed;
    bool finished = false;
    run.onCall = [&](const CallLine& line) { printed.push_back(line); };
    run.onFinished = [&] { finished = true; };
    const std::int64_t began = loop.monotonicMs();
    run.start();
    EXPECT_TRUE(loop.runUntil([&] { return finished; }, 24 * 3600 * 1000LL));
    wallMs = loop.monotonicMs() - began;
    allOk = run.allOk();
    loop.runFor(0);
    return printed;
  }

  platform::DeviceFactory ports() {
    return [this](const std::string& port) -> std::unique_ptr<platform::SerialDevice> {
      if (port == "/dev/direct") return direct_.factory()(port);
      const auto it = lines.find(port);
      if (it == lines.end()) throw platform::PortError("Не удалось открыть порт " + port);
      return it->second->factory()(port);
    };
  }

  sim::Meter& meterOf(int node) { return *fleet_.find(Phone(node)); }
  sim::Meter& directMeter() { return direct_.meter(); }

  platform::VirtualLoop loop{{2026, 3, 10, 2, 0, 0, 0}};
  testing_store::MemoryStore db;
  std::map<std::string, std::unique_ptr<platform::MemoryLine>> lines;
  std::vector<std::string> modemNames;
  collector::CollectionSettings settings{{}, {}, TempFolder("collector")};
  std::int64_t wallMs = 0;
  bool allOk = false;

 private:
  sim::Fleet fleet_;
  sim::SimulatedLine direct_;
  std::vector<std::unique_ptr<sim::FleetModem>> fronts_;
};

std::vector<Outcome> OutcomesOf(const std::vector<CallLine>& lines, int node) {
  std::vector<Outcome> outcomes;
  for (const auto& l : lines)
    if (l.node == node) outcomes.push_back(l.outcome);
  return outcomes;
}

// The stored day slots of a node are the meter's own, word for word.
void ExpectStoredAsMeterHolds(Rig& rig, int node, sim::Meter& meter) {
  const auto& days = rig.db.stored[node];
  ASSERT_FALSE(days.empty());
  for (const auto& [day, slot] : days) {
    const int first = collector::DaySlotPosition(day);
    for (int w = 0; w < 64; ++w)
      ASSERT_EQ(slot[w], meter.archiveWord(first + w)) << node << " " << day.month << "-"
                                                       << day.day << " word " << w;
  }
}

}  // namespace

TEST(ReadPlan, ReadsFromTheLastStoredDayOrTheFirstDaysBackWithinWhatTheMeterHolds) {
  struct Case {
    const char* name;
    std::optional<Date> last;
    Date today;
    int firstDays;
    Date first;
  };
  const Case cases[] = {
      {"first contact: the day count, today included", {}, {2026, 3, 10}, 31, {2026, 2, 8}},
      {"first contact of one day: today alone", {}, {2026, 3, 10}, 1, {2026, 3, 10}},
      {"a stored day: read again from it", Date{2026, 3, 8}, {2026, 3, 10}, 31, {2026, 3, 8}},
      {"today stored (a second run in a day): from yesterday", Date{2026, 3, 10}, {2026, 3, 10},
       31, {2026, 3, 9}},
      {"too far back: the first day of the oldest month held", {}, {2026, 3, 10}, 400,
       {2025, 12, 1}},
      {"stored long ago: the same limit", Date{2025, 1, 5}, {2026, 3, 10}, 31, {2025, 12, 1}},
      {"stored after the meter's today (clock set back): yesterday", Date{2026, 3, 12},
       {2026, 3, 10}, 31, {2026, 3, 9}},
      {"a meter reset to 2009: its yesterday", Date{2026, 12, 12}, {2009, 1, 5}, 31,
       {2009, 1, 4}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(collector::FirstDayToRead(c.last, c.today, c.firstDays), c.first) << c.name;
}

TEST(ReadPlan, ReadsConsecutiveSlotsInOneRunAndSkipsSlotsOfNoDay) {
  using collector::Span;
  struct Case {
    const char* name;
    Date from, to;
    std::vector<Span> spans;
  };
  const Case cases[] = {
      {"two days of one month", {2026, 3, 9}, {2026, 3, 10}, {{8 * 64 + 62 * 64, 10 * 64 + 62 * 64}}},
      {"over the end of a 31-day month: one run", {2026, 1, 31}, {2026, 2, 1}, {{30 * 64, 32 * 64}}},
      {"over the end of February: its slots 29 to 31 are skipped", {2026, 2, 28}, {2026, 3, 1},
       {{(31 + 27) * 64, (31 + 28) * 64}, {62 * 64, 63 * 64}}},
      {"from the last bank to the first", {2025, 12, 31}, {2026, 1, 1},
       {{(93 + 30) * 64, 124 * 64}, {0, 64}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(collector::DaySpans(collector::DaysBetween(c.from, c.to)), c.spans) << c.name;
}

TEST(Collection, SharesTheNodesOutOverTheModemsAndStoresEachNodeOnce) {
  Rig rig(2);
  const auto lines = rig.run(DialledNodes(6));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(rig.allOk);
  for (int n = 1; n <= 6; ++n) {
    EXPECT_EQ(OutcomesOf(lines, n), std::vector<Outcome>{Outcome::Ok}) << n;
    ASSERT_EQ(rig.db.callsOf(n).size(), 1u);
    ExpectStoredAsMeterHolds(rig, n, rig.meterOf(n));
    // First contact: the 31 days through today, each its own slot.
    EXPECT_EQ(rig.db.stored[n].size(), 31u) << n;
    EXPECT_TRUE(rig.db.hasMonthlyRead(n, 2026, 3)) << n;
  }
  // Different numbers, different meters.
  EXPECT_NE(rig.db.stored[1].begin()->second, rig.db.stored[2].begin()->second);
  // Both modems carried calls: three calls' time for six nodes, not six.
  double longest = 0;
  for (const auto& l : lines) longest = std::max(longest, l.seconds);
  EXPECT_LE(rig.wallMs / 1000.0, 3 * longest + 1);
  for (const auto& [name, line] : rig.lines) EXPECT_FALSE(line->written().empty()) << name;
}

TEST(Collection, ANextDayRunReadsOnlyTheNewDaySlotsAndCompletesYesterday) {
  Rig rig(1);
  rig.run(DialledNodes(1));
  const auto firstCall = rig.db.callsOf(1).back();
  rig.loop.runFor(24 * 3600 * 1000LL);
  const auto lines = rig.run(DialledNodes(1));
  ASSERT_EQ(OutcomesOf(lines, 1), std::vector<Outcome>{Outcome::Ok});
  const auto second = rig.db.callsOf(1).back();
  // The clock, yesterday again (its later hours were not written then) and today; the monthly
  // area is not read twice in a month.
  EXPECT_EQ(second.daySlots.size(), 2u);
  EXPECT_TRUE(second.monthSlots.empty());
  EXPECT_EQ(second.records, 1 + 2 * 64);
  EXPECT_GT(firstCall.records, 31 * 64);
  EXPECT_EQ(rig.db.stored[1].size(), 32u);
  ExpectStoredAsMeterHolds(rig, 1, rig.meterOf(1));
}

// A day once stamped by a meter whose clock ran ahead kept every later call to the meter's today
// alone: yesterday's later hours were never read.
TEST(Collection, ADayStoredAfterThePcsTomorrowStopsNoReRead) {
  Rig rig(1);
  rig.run(DialledNodes(1));
  // Days stamped by a clock set ahead: the PC's tomorrow, and a day months ahead.
  for (const auto& [day, stamp] : {std::pair{Date{2026, 3, 11}, 2603110000u},
                                   std::pair{Date{2026, 5, 29}, 2605290000u}}) {
    auto ahead = rig.db.stored[1].rbegin()->second;
    ahead[48] = stamp;
    rig.db.stored[1][day] = ahead;
  }
  rig.loop.runFor(24 * 3600 * 1000LL);
  const auto lines = rig.run(DialledNodes(1));
  ASSERT_EQ(OutcomesOf(lines, 1), std::vector<Outcome>{Outcome::Ok});
  EXPECT_EQ(rig.db.callsOf(1).back().daySlots.size(), 2u);  // yesterday again, and today
  rig.db.stored[1].erase({2026, 5, 29});
  ExpectStoredAsMeterHolds(rig, 1, rig.meterOf(1));
}

TEST(Collection, EachAnswerOfTheModemEndsTheCallWithItsOutcomeAndNothingOfItIsStored) {
  struct Case {
    const char* name;
    sim::FleetOptions fleet;
    std::vector<Outcome> calls;  // of node 2, with one retry
    double mostSeconds;          // each call
  };
  sim::FleetOptions busy, unanswered, silent, dropping, noTone, error, noAnswer, noCarrier;
  busy.busy = {Phone(2)};
  noTone.answers = {{Phone(2), "NO DIALTONE"}};
  error.answers = {{Phone(2), "ERROR"}};
  noAnswer.answers = {{Phone(2), "NO ANSWER"}};
  noCarrier.answers = {{Phone(2), "NO CARRIER"}};
  unanswered.noAnswer = {Phone(2)};
  silent.silent = {Phone(2)};
  dropping.dropping = {Phone(2)};
  const Case cases[] = {
      {"busy: known at once", busy, {Outcome::Busy, Outcome::Busy}, 1},
      {"no dial tone", noTone, {Outcome::NoDialtone, Outcome::NoDialtone}, 1},
      {"the modem refuses the dial", error, {Outcome::ModemError, Outcome::ModemError}, 1},
      {"the modem gives up: no answer", noAnswer, {Outcome::NoAnswer, Outcome::NoAnswer}, 1},
      {"the modem gives up: no carrier", noCarrier, {Outcome::NoCarrier, Outcome::NoCarrier}, 1},
      {"never answered: the dial wait", unanswered, {Outcome::NoAnswer, Outcome::NoAnswer}, 61},
      // A link lost after the connect is dialled again at once, then retried.
      {"a silent meter", silent, {Outcome::NoLink, Outcome::NoLink, Outcome::NoLink}, 25},
      {"the carrier lost in the read", dropping,
       {Outcome::NoCarrier, Outcome::NoCarrier, Outcome::NoCarrier}, 10},
  };
  for (const auto& c : cases) {
    Rig rig(1, c.fleet);
    rig.settings.recovery = {1, 120000};
    const auto lines = rig.run(DialledNodes(3));
    EXPECT_FALSE(rig.allOk) << c.name;
    EXPECT_EQ(OutcomesOf(lines, 2), c.calls) << c.name;
    for (const auto& l : lines)
      if (l.node == 2) {
        EXPECT_LE(l.seconds, c.mostSeconds) << c.name;
      }
    EXPECT_EQ(rig.db.stored.count(2), 0u) << c.name;
    for (const auto& call : rig.db.callsOf(2)) {
      EXPECT_TRUE(call.daySlots.empty()) << c.name;
      EXPECT_NE(call.error, "") << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(rig.settings.dataDir + "arc/2")) << c.name;
    // The others are read, while node 2 waits for its retry.
    EXPECT_EQ(OutcomesOf(lines, 1), std::vector<Outcome>{Outcome::Ok}) << c.name;
    EXPECT_EQ(OutcomesOf(lines, 3), std::vector<Outcome>{Outcome::Ok}) << c.name;
    EXPECT_LT(lines.back().node, 4) << c.name;
    EXPECT_EQ(lines.back().node, 2) << c.name;
  }
}

TEST(Collection, RetriesANodeAfterTheRetryWaitAndGivesUpAfterTheRetries) {
  sim::FleetOptions busy;
  busy.busy = {Phone(1)};
  Rig rig(1, busy);
  rig.settings.recovery = {2, 60000};
  const auto lines = rig.run(DialledNodes(1));
  EXPECT_EQ(OutcomesOf(lines, 1), (std::vector<Outcome>{Outcome::Busy, Outcome::Busy, Outcome::Busy}));
  // Two waits of 60 s between three calls of well under a second.
  EXPECT_GE(rig.wallMs, 120000);
  EXPECT_LT(rig.wallMs, 125000);
}

TEST(Collection, SetsTheMeterClockOnlyWhenItIsOffByMoreThanAllowed) {
  struct Case {
    const char* name;
    std::optional<int> allowed;
    bool set;
  };
  const Case cases[] = {{"no clock setting asked", {}, false},
                        {"off by more than allowed", 0, true},
                        {"off by less than allowed", 3600, false}};
  for (const auto& c : cases) {
    Rig rig(1);
    rig.settings.call.syncClockSeconds = c.allowed;
    rig.run(DialledNodes(2));
    for (int n = 1; n <= 2; ++n) {
      const auto call = rig.db.callsOf(n).back();
      ASSERT_TRUE(call.clockOffsetSeconds) << c.name;
      const double off = (rig.meterOf(n).clockNow() - rig.loop.now()) * 86400;
      // The offset read is the meter's (to its minute).
      if (!c.set) {
        EXPECT_NEAR(*call.clockOffsetSeconds, off, 60) << c.name;
      }
      EXPECT_EQ(std::abs(off) < 60, c.set || std::abs(*call.clockOffsetSeconds) < 60) << c.name;
    }
  }
}

TEST(Collection, ADatabaseLostInTheRunLeavesTheReportsAndTheNextRunStoresTheCall) {
  Rig rig(1);
  rig.db.failing = false;
  std::vector<CallLine> lines;
  {
    // The server goes away once the first node is claimed.
    collector::Collection run(rig.loop, rig.db, rig.modemNames, DialledNodes(1), rig.settings,
                              [&rig](const Node&, int) {
                                rig.db.failing = true;
                                return rig.ports();
                              });
    bool finished = false;
    run.onCall = [&](const CallLine& l) { lines.push_back(l); };
    run.onFinished = [&] { finished = true; };
    run.start();
    ASSERT_TRUE(rig.loop.runUntil([&] { return finished; }));
    EXPECT_FALSE(run.allOk());
  }
  ASSERT_EQ(OutcomesOf(lines, 1), std::vector<Outcome>{Outcome::DbError});
  EXPECT_GT(lines[0].records, 31 * 64);
  EXPECT_TRUE(rig.db.calls.empty());
  const auto reports = rig.settings.dataDir + "arc/1/";
  EXPECT_TRUE(std::filesystem::exists(reports + "2026_03_10_02_00_chas.txt"));
  EXPECT_TRUE(std::filesystem::exists(reports + "dop/2026_03_10_02_00_sch_mes.txt"));
  EXPECT_TRUE(std::filesystem::exists(reports + "graf/2026_03_10_02_00_sut_1.txt"));

  rig.db.failing = false;
  rig.loop.runFor(3600 * 1000);
  const auto next = rig.run(DialledNodes(1));
  EXPECT_EQ(OutcomesOf(next, 1), std::vector<Outcome>{Outcome::Ok});
  EXPECT_EQ(rig.db.stored[1].size(), 31u);
}

TEST(Collection, ANodeWithItsOwnPortIsReadWithoutADialAndAMissingPortOrNumberFailsAlone) {
  Rig rig(1);
  std::vector<Node> nodes = DialledNodes(1);
  nodes.push_back({2, "Прямая линия", "", "/dev/direct", 0});
  nodes.push_back({3, "Нет порта", "", "/dev/missing", 0});
  nodes.push_back({4, "Ни номера, ни порта", "", "", 0});
  rig.settings.recovery = {2, 1000};
  const auto lines = rig.run(nodes);
  EXPECT_EQ(OutcomesOf(lines, 1), std::vector<Outcome>{Outcome::Ok});
  EXPECT_EQ(OutcomesOf(lines, 2), std::vector<Outcome>{Outcome::Ok});
  // A port that does not open is not tried again in the run.
  EXPECT_EQ(OutcomesOf(lines, 3), std::vector<Outcome>{Outcome::PortError});
  EXPECT_EQ(OutcomesOf(lines, 4), std::vector<Outcome>{Outcome::PortError});
  EXPECT_LT(rig.wallMs, 60000);  // no dial of nothing waited for its answer
  ExpectStoredAsMeterHolds(rig, 2, rig.directMeter());
}

TEST(Collection, LeavesANodeThatAnotherCollectorHoldsOrHasReadInThisRun) {
  Rig rig(1);
  rig.db.othersClaim = {2};
  const auto lines = rig.run(DialledNodes(3));
  EXPECT_TRUE(rig.allOk);
  EXPECT_TRUE(OutcomesOf(lines, 2).empty());
  EXPECT_TRUE(rig.db.callsOf(2).empty());
  EXPECT_EQ(lines.size(), 2u);
}

TEST(Collection, AStoppedRunHangsUpItsCallsAndStoresNothingOfThem) {
  Rig rig(2);
  collector::Collection run(rig.loop, rig.db, rig.modemNames, DialledNodes(4), rig.settings,
                            [&rig](const Node&, int) { return rig.ports(); });
  std::vector<CallLine> printed;
  bool finished = false;
  run.onCall = [&](const CallLine& l) { printed.push_back(l); };
  run.onFinished = [&] { finished = true; };
  run.start();
  rig.loop.runFor(2000);  // both modems are in their reads
  run.stop();
  ASSERT_TRUE(rig.loop.runUntil([&] { return finished; }, 10000));
  EXPECT_FALSE(run.allOk());
  EXPECT_TRUE(printed.empty());
  EXPECT_TRUE(rig.db.calls.empty());
  for (const auto& [name, line] : rig.lines) {
    const std::string& sent = line->written();
    EXPECT_NE(sent.find("+++"), std::string::npos) << name;
    EXPECT_NE(sent.find("ATH\r"), std::string::npos) << name;
    EXPECT_FALSE(line->portOpen()) << name;
  }
}
