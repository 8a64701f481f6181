// The collector on virtual time: a fleet of simulated meters behind simulated modems, an
// in-memory database, and whole collection runs: the share-out over the modems, the modem's
// answers, incremental reads, retries, the clock set, and a database that fails.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "archive/device_clock.h"
#include "archive/range_selection.h"
#include "collector/collection.h"
#include "collector/keep_alive.h"
#include "collector/read_plan.h"
#include "collector/reports.h"
#include "export/export.h"
#include "export/export_table.h"
#include "platform/errors.h"
#include "platform/virtual/memory_line.h"
#include "platform/virtual/virtual_loop.h"
#include "sim/fleet.h"
#include "sim/line_sim.h"
#include "tests/file_size_limit.h"
#include "tests/memory_store.h"

namespace {

using collector::CallLine;
using collector::Node;
using store::Date;
using store::Outcome;

// Numbers 1 to 8999 give distinct numbers of one length: node 1 gets "+79001001001" and node 40
// gets "+79001001040". The fleet and meterOf find a node's meter only through this string.
std::string Phone(int n) { return "+7900100" + std::to_string(1000 + n); }

// Nodes are numbered from 1 to count. Each has a number from Phone and an empty port, so each is
// reached by a dial through a modem rather than by a line of its own.
std::vector<Node> DialledNodes(int count) {
  std::vector<Node> nodes;
  for (int n = 1; n <= count; ++n) nodes.push_back({n, "Узел " + std::to_string(n), Phone(n), "", 0, ""});
  return nodes;
}

// The name takes the process id and the argument's address, so suites run side by side and rigs
// alive together do not share a folder. Whatever an earlier run left is removed first. The path
// ends in a slash because callers append "arc/…" to it directly.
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
  // Members are built in declaration order, so loop exists before fleet_ and direct_ take it. Each
  // modem gets a memory line wired both ways: what the collector writes reaches the modem's
  // receive, and what the modem sends comes back as the line's incoming bytes. The lambdas hold
  // raw pointers; lines owns the lines and fronts_ owns the modems.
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
  // Removes the report folder, so each rig leaves no files behind.
  ~Rig() { std::filesystem::remove_all(settings.dataDir); }

  // One collection run to its end; the lines it printed.
  std::vector<CallLine> run(const std::vector<Node>& nodes) {
    collector::Collection run = collection(nodes);
    std::vector<CallLine> printed;
    bool finished = false;
    run.onCall = [&](const CallLine& line) { printed.push_back(line); };
    run.onMessage = [&](const std::string& message) { messages.push_back(message); };
    run.onFinished = [&] { finished = true; };
    const std::int64_t began = loop.monotonicMs();
    messages.clear();
    progress.clear();
    platform::TaskId sampler = 0;
    // The sampler reschedules itself every kProgressSampleMs of virtual time, giving one reading
    // per 250 ms. It is called once right after start to record the opening value. It is cancelled
    // when the run finishes, and one last reading is then added.
    std::function<void()> sample = [&] {
      progress.push_back(run.progress());
      sampler = loop.schedule(kProgressSampleMs, sample);
    };
    run.start();
    sample();
    // Gives the run one virtual day at most, so a run that never finishes fails here rather than
    // running on forever.
    EXPECT_TRUE(loop.runUntil([&] { return finished; }, 24 * 3600 * 1000LL));
    loop.cancel(sampler);
    progress.push_back(run.progress());
    // Wall time in virtual milliseconds; the tests use it to tell calls made side by side from
    // calls made one after another.
    wallMs = loop.monotonicMs() - began;
    allOk = run.allOk();
    reportsFailed = run.reportsFailed();
    noModem = run.noWorkingModem();
    loop.runFor(0);
    return printed;
  }

  // Both the per-node factory and the pool's factory resolve names through ports(), so a node's
  // own port and the modems' ports come from the same map.
  collector::Collection collection(const std::vector<Node>& nodes) {
    return collector::Collection(loop, *stores, modemNames, nodes, settings,
                                 [this](const Node&, int) { return ports(); }, ports());
  }

  platform::DeviceFactory ports() {
    // "/dev/direct" is the meter on its own line; any other name must be a key of lines. A test
    // takes a port away by erasing or clearing entries there, and opening it then throws the
    // PortError text that the ModemPool tests look for.
    return [this](const std::string& port) -> std::unique_ptr<platform::SerialDevice> {
      if (port == "/dev/direct") return direct_.factory()(port);
      const auto it = lines.find(port);
      if (it == lines.end()) throw platform::PortError("Не удалось открыть порт " + port);
      return it->second->factory()(port);
    };
  }

  // The fleet's lookup by phone number is dereferenced unchecked, so this suits only nodes built
  // by DialledNodes.
  sim::Meter& meterOf(int node) { return *fleet_.find(Phone(node)); }
  sim::Meter& directMeter() { return direct_.meter(); }

  // Virtual time starts at 10 March 2026, 02:00:00, which is why the tests expect report stamps
  // such as "2026_03_10_02_00".
  platform::VirtualLoop loop{{2026, 3, 10, 2, 0, 0, 0}};
  testing_store::MemoryStore db;
  std::unique_ptr<store::StoreRunner> stores = store::RunOnLoop(loop, db);
  std::vector<std::string> messages;  // of the last run
  std::map<std::string, std::unique_ptr<platform::MemoryLine>> lines;
  std::vector<std::string> modemNames;
  // The data folder is a fresh temporary one; node reports go under it in "arc/<node>/".
  collector::CollectionSettings settings{{}, {}, TempFolder("collector")};
  std::int64_t wallMs = 0;
  bool allOk = false;
  bool reportsFailed = false;
  std::vector<double> progress;  // the run's progress, sampled as a terminal shows it
  static constexpr std::int64_t kProgressSampleMs = 250;
  bool noModem = false;

 private:
  sim::Fleet fleet_;
  sim::SimulatedLine direct_;
  std::vector<std::unique_ptr<sim::FleetModem>> fronts_;
};

// Keeps the order in which lines were printed, so a node's first call comes before its retries.
std::vector<Outcome> OutcomesOf(const std::vector<CallLine>& lines, int node) {
  std::vector<Outcome> outcomes;
  for (const auto& l : lines)
    if (l.node == node) outcomes.push_back(l.outcome);
  return outcomes;
}

// The stored day slots of a node are the meter's own, word for word.
void ExpectStoredAsMeterHolds(Rig& rig, int node, sim::Meter& meter) {
  // A node with no stored day fails here instead of passing with nothing to compare.
  const auto& days = rig.db.stored[node];
  ASSERT_FALSE(days.empty());
  for (const auto& [day, slot] : days) {
    // Each stored day is compared with the meter's 64 archive words from that day's first
    // position, so a mix-up of days, slots or meters shows as a differing word.
    const int first = collector::DaySlotPosition(day);
    for (int w = 0; w < 64; ++w)
      ASSERT_EQ(slot[w], meter.archiveWord(first + w)) << node << " " << day.month << "-"
                                                       << day.day << " word " << w;
  }
}

}  // namespace

TEST(NodeList, TwoNodesWithOneCallInIdentificationRefuseTheDirectoryNamingBoth) {
  gsm::NodeDirectory directory;
  directory.NodePhones = {"", "", "", ""};
  directory.NodeNames = {"a", "b", "c", "d"};
  directory.NodePorts = {"sim", "", "", ""};
  directory.NodeAddresses = {"", "", "", ""};
  // Empty identifications do not clash: nodes b and d both lack one and the directory is still
  // taken. Only a repeated non-empty identification is refused.
  directory.NodeIds = {"860001", "", "860002", ""};
  const auto nodes = collector::DirectoryNodes(directory);
  EXPECT_EQ(nodes[0].id, "860001");
  EXPECT_EQ(nodes[2].id, "860002");
  // Node d now shares node a's identification, so the next conversion throws. The message numbers
  // nodes from 1, naming the first and fourth entries "1 и 4".
  directory.NodeIds[3] = "860001";
  try {
    collector::DirectoryNodes(directory);
    ADD_FAILURE() << "a shared identification was taken";
  } catch (const platform::ConversionError& e) {
    EXPECT_EQ(std::string(e.what()), "узлы 1 и 4: одна идентификация «860001»");
  }
}

TEST(KeepAlive, ALinePieceIsLearntAndTakenOutOfTheReadButTheMetersRepliesPassWhole) {
  // The literal is split after "\x04" because the hex escape would otherwise swallow the following
  // 'A'. The explicit length 11 keeps every byte: '#', four control bytes, "ABCD", 0x55 and the
  // carriage return.
  const std::string binary = std::string("#\x01\x02\x03\x04" "ABCD\x55\r", 11);
  struct Case {
    std::string piece, passed;
  } cases[] = {
      {"ALIVE\r\n", ""},                  // a keep-alive piece on its own: learnt
      {binary, binary},                   // a binary reply, even one that looks like text
      {">12,5\r", ">12,5\r"},             // a text reply
      {binary + "ALIVE\r\n", binary},     // a learnt text behind a reply
      {"ALIVE\r\n" + binary, binary},     // and before it
      {"\x01\x02\r\n", "\x01\x02\r\n"},  // no text
  };
  // One filter runs through all the cases in order. The first case teaches it "ALIVE\r\n", which
  // the later cases expect to see removed, so reordering the cases changes what they check.
  collector::KeepAliveFilter filter;
  for (const Case& c : cases) EXPECT_EQ(filter.pass(c.piece), c.passed) << c.piece;
  // A second filter is given its text through learn rather than from the line, and then strips
  // that text from behind a binary reply.
  collector::KeepAliveFilter idle;
  idle.learn("modem-7\r");
  EXPECT_EQ(idle.pass(binary + "modem-7\r"), binary);
}

TEST(ReadPlan, ReadsFromTheLastStoredDayOrTheFirstDaysBackWithinWhatTheMeterHolds) {
  struct Case {
    const char* name;
    std::optional<Date> last;
    Date today;
    int firstDays;
    Date first;
  };
  // From 10 March with 31 days, the first day is 8 February: 21 days of February plus 10 of March,
  // today included. By these cases, 1 December 2025 is the earliest day the meter still holds, and
  // it bounds both the 400-day case and the long-ago one.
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
  // The spans show the slot layout: each month takes 31 slots of 64 words. March starts at slot
  // 62, so 9 March is slot 62 + 8. February's slots 29 to 31 hold no day and split that read in
  // two. December starts at slot 93, so its 31st is slot 123, and the next read wraps to January
  // at slot 0.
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
  // With both modems calling side by side, six calls take about three calls' time; the extra
  // second covers the modem checks and the gaps between calls.
  EXPECT_LE(rig.wallMs / 1000.0, 3 * longest + 1);
  // Every modem line has bytes written to it, so no modem was left idle.
  for (const auto& [name, line] : rig.lines) EXPECT_FALSE(line->written().empty()) << name;
  // One figure for the run, two calls at a time: it only grows, from 0 to 1.
  ASSERT_GT(rig.progress.size(), 10u);
  EXPECT_EQ(rig.progress.front(), 0.0);
  EXPECT_EQ(rig.progress.back(), 1.0);
  for (std::size_t i = 1; i < rig.progress.size(); ++i)
    ASSERT_GE(rig.progress[i], rig.progress[i - 1]) << i;
}

TEST(Collection, ANextDayRunReadsOnlyTheNewDaySlotsAndCompletesYesterday) {
  Rig rig(1);
  rig.run(DialledNodes(1));
  const auto firstCall = rig.db.callsOf(1).back();
  // A virtual day later the PC's today is 11 March, so only yesterday and today should be read.
  rig.loop.runFor(24 * 3600 * 1000LL);
  const auto lines = rig.run(DialledNodes(1));
  ASSERT_EQ(OutcomesOf(lines, 1), std::vector<Outcome>{Outcome::Ok});
  const auto second = rig.db.callsOf(1).back();
  // The clock, yesterday again (its later hours were not written then) and today; the monthly
  // area is not read twice in a month.
  EXPECT_EQ(second.daySlots.size(), 2u);
  EXPECT_TRUE(second.monthSlots.empty());
  // One clock word plus two day slots of 64 words gives 129 records, against more than 31 × 64 on
  // first contact.
  EXPECT_EQ(second.records, 1 + 2 * 64);
  EXPECT_GT(firstCall.records, 31 * 64);
  // The 31 days of the first run plus 11 March make 32, with 10 March rewritten whole.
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
    // Each made-up day copies the newest stored slot and puts a new stamp into its word 48. The
    // stamp follows the form the pairs show, where 2603110000 goes with 11 March 2026.
    auto ahead = rig.db.stored[1].rbegin()->second;
    ahead[48] = stamp;
    rig.db.stored[1][day] = ahead;
  }
  // After a day the PC's today is 11 March, so the run reads and overwrites the made-up 11 March
  // slot, while the 29 May one stays.
  rig.loop.runFor(24 * 3600 * 1000LL);
  const auto lines = rig.run(DialledNodes(1));
  ASSERT_EQ(OutcomesOf(lines, 1), std::vector<Outcome>{Outcome::Ok});
  EXPECT_EQ(rig.db.callsOf(1).back().daySlots.size(), 2u);  // yesterday again, and today
  // The May slot never came from the meter, so it is dropped before the comparison.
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
  // Each set of options makes node 2 alone misbehave; nodes 1 and 3 answer normally.
  sim::FleetOptions busy, unanswered, silent, dropping, noTone, error, noAnswer, noCarrier;
  busy.busy = {Phone(2)};
  noTone.answers = {{Phone(2), "NO DIALTONE"}};
  error.answers = {{Phone(2), "ERROR"}};
  noAnswer.answers = {{Phone(2), "NO ANSWER"}};
  noCarrier.answers = {{Phone(2), "NO CARRIER"}};
  unanswered.noAnswer = {Phone(2)};
  silent.silent = {Phone(2)};
  dropping.dropping = {Phone(2)};
  // mostSeconds bounds each of node 2's calls. An answer given at once must end the call within a
  // second, and an unanswered dial within the 61 s dial wait. A silent meter or a lost carrier
  // lists three calls: the lost link is dialled again at once, and then the one retry follows.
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
    // One retry after a 120 s wait. Node 2's retry therefore comes after nodes 1 and 3 are done,
    // and is the last line printed.
    rig.settings.recovery = {1, 120000};
    const auto lines = rig.run(DialledNodes(3));
    EXPECT_FALSE(rig.allOk) << c.name;
    EXPECT_EQ(OutcomesOf(lines, 2), c.calls) << c.name;
    for (const auto& l : lines)
      if (l.node == 2) {
        EXPECT_LE(l.seconds, c.mostSeconds) << c.name;
      }
    // Nothing of node 2 reaches the stored days or the report folder, though each of its calls is
    // recorded with an error text.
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
  // Two retries 60 s apart make three calls, so the wall time is two waits plus three short calls:
  // between 120 and 125 s.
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
  // With no allowance the clock is never set. An allowance of 0 makes any offset too large, so the
  // clock is set. With 3600 s the offset lies within the allowance, so the clock is left alone.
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
      // clockNow and now are in days, so the difference times 86400 is in seconds. It is taken
      // after the run, so it reflects any setting the run made.
      const double off = (rig.meterOf(n).clockNow() - rig.loop.now()) * 86400;
      // The offset read is the meter's (to its minute).
      if (!c.set) {
        // Without a setting, the offset stored for the call must match the meter's own to within
        // the minute the meter reports.
        EXPECT_NEAR(*call.clockOffsetSeconds, off, 60) << c.name;
      }
      // After the run the meter is within a minute of the PC exactly when the run set it, or when
      // it was already that close.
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
    collector::Collection run(rig.loop, *rig.stores, rig.modemNames, DialledNodes(1),
                              rig.settings,
                              [&rig](const Node&, int) {
                                rig.db.failing = true;
                                return rig.ports();
                              },
                              rig.ports());
    bool finished = false;
    run.onCall = [&](const CallLine& l) { lines.push_back(l); };
    run.onFinished = [&] { finished = true; };
    run.start();
    ASSERT_TRUE(rig.loop.runUntil([&] { return finished; }));
    EXPECT_FALSE(run.allOk());
  }
  // The read went through, with over 31 × 64 records, but storing it failed. The call ends as
  // DbError and the store holds no call, while the reports under the 02:00 stamp are still
  // written.
  ASSERT_EQ(OutcomesOf(lines, 1), std::vector<Outcome>{Outcome::DbError});
  EXPECT_GT(lines[0].records, 31 * 64);
  EXPECT_TRUE(rig.db.calls.empty());
  const auto reports = rig.settings.dataDir + "arc/1/";
  EXPECT_TRUE(std::filesystem::exists(reports + "2026_03_10_02_00_chas.txt"));
  EXPECT_TRUE(std::filesystem::exists(reports + "dop/2026_03_10_02_00_sch_mes.txt"));
  EXPECT_TRUE(std::filesystem::exists(reports + "graf/2026_03_10_02_00_sut_1.txt"));

  // An hour later, with the database back, the next run finds no stored day and reads all 31
  // again.
  rig.db.failing = false;
  rig.loop.runFor(3600 * 1000);
  const auto next = rig.run(DialledNodes(1));
  EXPECT_EQ(OutcomesOf(next, 1), std::vector<Outcome>{Outcome::Ok});
  EXPECT_EQ(rig.db.stored[1].size(), 31u);
}

TEST(Collection, ANodeWithItsOwnPortIsReadWithoutADialAndAMissingPortOrNumberFailsAlone) {
  Rig rig(1);
  std::vector<Node> nodes = DialledNodes(1);
  // Node 2 has its own port and no number, node 3 names a port ports() does not know, and node 4
  // has neither.
  nodes.push_back({2, "Прямая линия", "", "/dev/direct", 0, ""});
  nodes.push_back({3, "Нет порта", "", "/dev/missing", 0, ""});
  nodes.push_back({4, "Ни номера, ни порта", "", "", 0, ""});
  // Two retries a second apart. The single PortError line for each of nodes 3 and 4 shows that a
  // port failure is not retried.
  rig.settings.recovery = {2, 1000};
  const auto lines = rig.run(nodes);
  EXPECT_EQ(OutcomesOf(lines, 1), std::vector<Outcome>{Outcome::Ok});
  EXPECT_EQ(OutcomesOf(lines, 2), std::vector<Outcome>{Outcome::Ok});
  // A port that does not open is not tried again in the run.
  EXPECT_EQ(OutcomesOf(lines, 3), std::vector<Outcome>{Outcome::PortError});
  EXPECT_EQ(OutcomesOf(lines, 4), std::vector<Outcome>{Outcome::PortError});
  EXPECT_LT(rig.wallMs, 60000);  // no dial of nothing waited for its answer
  // The direct meter's days are compared with what node 2's own line delivered.
  ExpectStoredAsMeterHolds(rig, 2, rig.directMeter());
}

TEST(Collection, TheTimeOutThresholdIsTheChosenOneOrTheProgramsOwn) {
  // Each reply comes 3 s after its request: past the program's own 2.592 s threshold, so that
  // requests go out again before their replies come, unless the threshold is longer.
  const std::vector<Node> nodes = {{1, "Медленный канал", "", "/dev/direct", 0, ""}};
  std::map<int, long> requests;  // by the chosen threshold (0: the program's own)
  // 0 keeps the program's threshold, 2500 is shorter than the 3 s latency, and 3500 is longer.
  // Each rig is new, so every request count starts from zero.
  for (const int timeoutMs : {0, 2500, 3500}) {
    Rig rig(0);
    rig.directMeter().setLatencyMs(3000);
    rig.settings.call.firstDays = 1;
    rig.settings.call.timeoutMs = timeoutMs;
    EXPECT_EQ(OutcomesOf(rig.run(nodes), 1), std::vector<Outcome>{Outcome::Ok}) << timeoutMs;
    requests[timeoutMs] = rig.directMeter().counters().binaryRequests;
  }
  // With thresholds shorter than the reply delay, requests go out again, pushing the count more
  // than half again above the 3500 case, where each request waits for its reply.
  EXPECT_GT(requests[0], requests[3500] * 3 / 2);
  EXPECT_GT(requests[2500], requests[3500] * 3 / 2);
}

TEST(Collection, LeavesANodeThatAnotherCollectorHoldsOrHasReadInThisRun) {
  Rig rig(1);
  // The store reports node 2 as held elsewhere: no call is made and no line printed, yet the run
  // still counts as all ok.
  rig.db.othersClaim = {2};
  const auto lines = rig.run(DialledNodes(3));
  EXPECT_TRUE(rig.allOk);
  EXPECT_TRUE(OutcomesOf(lines, 2).empty());
  EXPECT_TRUE(rig.db.callsOf(2).empty());
  EXPECT_EQ(lines.size(), 2u);
}

TEST(Collection, AStoppedRunHangsUpItsCallsAndStoresNothingOfThem) {
  Rig rig(2);
  collector::Collection run = rig.collection(DialledNodes(4));
  std::vector<CallLine> printed;
  bool finished = false;
  run.onCall = [&](const CallLine& l) { printed.push_back(l); };
  run.onFinished = [&] { finished = true; };
  run.start();
  // Two virtual seconds in, both modems are reading, so stop has to break into live calls.
  rig.loop.runFor(2000);  // both modems are in their reads
  run.stop();
  ASSERT_TRUE(rig.loop.runUntil([&] { return finished; }, 10000));
  EXPECT_FALSE(run.allOk());
  EXPECT_TRUE(printed.empty());
  EXPECT_TRUE(rig.db.calls.empty());
  for (const auto& [name, line] : rig.lines) {
    const std::string& sent = line->written();
    // Each modem line received the escape to command mode and then the hang-up, and its port ended
    // closed.
    EXPECT_NE(sent.find("+++"), std::string::npos) << name;
    EXPECT_NE(sent.find("ATH\r"), std::string::npos) << name;
    EXPECT_FALSE(line->portOpen()) << name;
  }
}

TEST(ReadPlan, AMonthsFirstNightReadsOnlyTheEntriesNotStoredAndTheirYearsPointCodes) {
  using collector::Span;
  // Stored slots whose newest entry is the given month.
  const auto storedThrough = [](int year, int month) {
    // Nineteen month slots of 64 zero words. The year's slot is (year − 2000) mod 16, and word 5 ×
    // (month − 1) gets a stamp for that month's first day at 00:00; for March 2026 that is slot
    // 10, word 10, value 2603010000.
    std::vector<store::MonthSlot> slots(19, store::MonthSlot(64, 0));
    slots[static_cast<std::size_t>((year - 2000) % 16)][5 * (month - 1)] =
        static_cast<std::uint32_t>(year - 2000) * 100000000u +
        static_cast<std::uint32_t>(month) * 1000000u + 10000u;
    return slots;
  };
  const auto entry = [](int year, int month, int count = 1) {
    // A month entry is five words at 5 × (month − 1) within its year's slot, and year slots start
    // at slot 130: March 2026 starts at (130 + 10) × 64 + 10 = 8970.
    const int start = (130 + (year - 2000) % 16) * 64 + 5 * (month - 1);
    return Span{static_cast<std::uint16_t>(start), start + 5 * count};
  };
  const auto codes = [](int year) {
    // Each year's point codes are the two words 62 and 63 of its slot.
    const int start = (130 + (year - 2000) % 16) * 64 + 62;
    return Span{static_cast<std::uint16_t>(start), start + 2};
  };
  // The whole monthly area spans words 8256 to 9344: 17 slots of 64 words, slots 129 to 145.
  const Span whole{8256, 9344};
  struct Case {
    const char* name;
    std::vector<store::MonthSlot> stored;
    Date today;
    bool whole;
    std::vector<Span> spans;
  };
  // Months since the last stored entry that stay in one year form a single span, as February to
  // April after a January entry. Crossing a year's end gives one span per year, with point codes
  // for both. A missed year, or a stored entry only ahead of the meter's month, falls back to the
  // whole area.
  const Case cases[] = {
      {"nothing stored: the whole area", {}, {2026, 4, 1}, true, {whole}},
      {"the new month", storedThrough(2026, 3), {2026, 4, 1}, false,
       {entry(2026, 4), codes(2026)}},
      {"a new year: its own slot", storedThrough(2026, 12), {2027, 1, 1}, false,
       {entry(2027, 1), codes(2027)}},
      {"months missed: their entries in one run", storedThrough(2026, 1), {2026, 4, 2}, false,
       {entry(2026, 2, 3), codes(2026)}},
      {"over a year's end", storedThrough(2026, 11), {2027, 2, 1}, false,
       {entry(2026, 12), entry(2027, 1, 2), codes(2026), codes(2027)}},
      {"a year missed: the whole area", storedThrough(2025, 3), {2026, 4, 1}, true, {whole}},
      {"stored only ahead of the meter's month (its clock was ahead): the whole area",
       storedThrough(2027, 3), {2026, 4, 1}, true, {whole}},
      {"this month's entry stored: read again", storedThrough(2026, 4), {2026, 4, 1}, false,
       {entry(2026, 4), codes(2026)}},
  };
  for (const auto& c : cases) {
    const auto read = collector::PlanMonthRead(c.stored, c.today);
    EXPECT_EQ(read.whole, c.whole) << c.name;
    EXPECT_EQ(read.spans, c.spans) << c.name;
  }
}

// The month slots as a whole read of the meter's monthly area gives them, and the slots with
// the words that hold nothing (60 and 61, between the entries and the point codes) cleared.
std::vector<store::MonthSlot> MeterMonthSlots(sim::Meter& meter) {
  // Cells outside the monthly area stay zero, so MonthSlotsOf sees just what a whole read of that
  // area leaves in the export cells.
  std::vector<std::uint32_t> cells(report::kExportCells, 0);
  for (int p = archive::kMonthAreaStart; p < archive::kMonthAreaEnd; ++p)
    cells[static_cast<std::size_t>(p)] = meter.archiveWord(p);
  return store::MonthSlotsOf(cells);
}
std::vector<store::MonthSlot> MeaningfulWords(std::vector<store::MonthSlot> slots) {
  // Words 60 and 61 are cleared on both sides of a comparison, so only the entries and point codes
  // count.
  for (auto& slot : slots) slot[60] = slot[61] = 0;
  return slots;
}

TEST(Collection, AMonthsFirstNightReadsOnlyTheNewEntriesAndStoresTheSlotsAWholeReadGives) {
  struct Case {
    const char* name;
    std::int64_t daysToLastNight;  // from 10 March 2026
  };
  // 21 days after 10 March is the night of 31 March. 296 days is 31 December 2026, so the next
  // night is 1 January 2027.
  const Case cases[] = {{"April", 21}, {"a new year", 296}};
  for (const auto& c : cases) {
    Rig rig(1);
    rig.loop.runFor(c.daysToLastNight * 24 * 3600 * 1000LL);
    rig.run(DialledNodes(1));  // first contact: the whole area
    ASSERT_EQ(rig.db.callsOf(1).size(), 1u) << c.name;
    rig.loop.runFor(24 * 3600 * 1000LL);
    const auto lines = rig.run(DialledNodes(1));
    ASSERT_EQ(OutcomesOf(lines, 1), std::vector<Outcome>{Outcome::Ok}) << c.name;
    const auto night = rig.db.callsOf(1).back();
    // The clock, yesterday and today, the new month's entry and its year's point codes.
    EXPECT_EQ(night.records, 1 + 2 * 64 + 5 + 2) << c.name;
    EXPECT_EQ(MeaningfulWords(night.monthSlots), MeaningfulWords(MeterMonthSlots(rig.meterOf(1))))
        << c.name;
    // Its monthly reports are those of a whole read.
    std::vector<std::uint32_t> whole(report::kExportCells, 0);
    // The meter's month slots are put back at their places in the export cells, from
    // kFirstMonthSlot on, so the expected reports are those a whole read would give.
    const auto meterSlots = MeterMonthSlots(rig.meterOf(1));
    for (std::size_t i = 0; i < meterSlots.size(); ++i)
      std::copy(meterSlots[i].begin(), meterSlots[i].end(),
                whole.begin() + static_cast<std::ptrdiff_t>((report::kFirstMonthSlot + i) * 64));
    const auto expected = report::ExportArchive(whole, {false, true, false});
    const auto paths = report::ReportPaths(
        collector::NodeReportFolder(rig.settings.dataDir, 1),
        archive::FileStamp({night.started.date.year, night.started.date.month,
                            night.started.date.day, night.started.hour, night.started.minute}));
    // Only report files the export fills are compared, byte for byte, with the files written under
    // the night call's stamp.
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (expected[i].empty()) continue;
      std::ifstream in(paths[i], std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected[i])
          << c.name << " " << paths[i];
    }
  }
}

TEST(Collection, TwoCallsOfANodeInOneMinuteKeepEachOnesReportsWhole) {
  Rig rig(1);
  const std::string folder = collector::NodeReportFolder(rig.settings.dataDir, 1);
  // A report from an earlier call in the same minute is placed first, so this call's minute stamp
  // is already taken.
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "2026_03_10_02_00_chas.txt") << "an earlier call of this minute";
  rig.run(DialledNodes(1));
  std::ifstream earlier(folder + "2026_03_10_02_00_chas.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}),
            "an earlier call of this minute");
  // This call's set, whole, under the stamp with its seconds; none of it under the minute's.
  for (const char* file : {"2026_03_10_02_00_00_chas.txt", "2026_03_10_02_00_00_mes.txt",
                           "dop/2026_03_10_02_00_00_sch_mes.txt"})
    EXPECT_GT(std::filesystem::file_size(folder + file), 100u) << file;
  EXPECT_FALSE(std::filesystem::exists(folder + "2026_03_10_02_00_mes.txt"));
  EXPECT_FALSE(std::filesystem::exists(folder + "dop/2026_03_10_02_00_sch_mes.txt"));
  // A third call in the same second.
  EXPECT_EQ(collector::CallReportStamp(rig.settings.dataDir, 1, {2026, 3, 10, 2, 0, 0}),
            "2026_03_10_02_00_00_2");
  // At 02:01 no report exists yet, so the bare minute stamp is free.
  EXPECT_EQ(collector::CallReportStamp(rig.settings.dataDir, 1, {2026, 3, 10, 2, 1, 0}),
            "2026_03_10_02_01");
}

TEST(Collection, ReportsThatCannotBeWrittenAreNamedAndMarkTheRunThoughTheCallIsStored) {
  struct Case {
    const char* name;
    bool fileWhereTheFolderGoes;
    rlim_t fileSizeLimit;  // 0: none
    const char* named;     // in the message
  };
  const Case cases[] = {
      {"a folder that cannot be made", true, 0, "/arc/1/dop"},
      {"a full disk", false, 4096, "Ошибка записи в файл /"},
  };
  for (const auto& c : cases) {
    Rig rig(1);
    const std::string folder = collector::NodeReportFolder(rig.settings.dataDir, 1);
    // A plain file named "dop", where the run must make its "dop" folder, keeps that folder from
    // being made.
    if (c.fileWhereTheFolderGoes) {
      std::filesystem::create_directories(folder);
      std::ofstream(folder + "dop") << "a file";
    }
    std::vector<CallLine> lines;
    {
      // full lives only inside this block, around the run, so the size limit applies to the run's
      // writes alone.
      std::optional<FileSizeLimit> full;
      if (c.fileSizeLimit) full.emplace(c.fileSizeLimit);
      lines = rig.run(DialledNodes(1));
    }
    EXPECT_EQ(OutcomesOf(lines, 1), std::vector<Outcome>{Outcome::Ok}) << c.name;
    EXPECT_EQ(rig.db.callsOf(1).size(), 1u) << c.name;
    EXPECT_TRUE(rig.allOk) << c.name;
    // The call is stored and counts towards allOk. The lost reports show separately, in
    // reportsFailed and in one message naming the path.
    EXPECT_TRUE(rig.reportsFailed) << c.name;
    ASSERT_EQ(rig.messages.size(), 1u) << c.name;
    EXPECT_NE(rig.messages[0].find("узел 1: отчёты не записаны"), std::string::npos)
        << rig.messages[0];
    EXPECT_NE(rig.messages[0].find(c.named), std::string::npos) << rig.messages[0];
  }
}

TEST(ModemPool, AModemThatFailsItsCheckIsOutAndTheOthersCallEveryNode) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> spoil;  // what is wrong with /dev/modem2
    const char* said;                 // in the message that takes it out
  };
  const Case cases[] = {
      {"its port does not open (unplugged)", [](Rig& rig) { rig.lines.erase("/dev/modem2"); },
       "Не удалось открыть порт"},
      {"it answers nothing to AT",
       [](Rig& rig) { rig.lines["/dev/modem2"]->onPeerReceives = [](const std::string&) {}; },
       "не отвечает на AT"},
  };
  for (const auto& c : cases) {
    Rig rig(3);
    // Breaking modem 2 before the run makes its check fail at the start.
    c.spoil(rig);
    const auto lines = rig.run(DialledNodes(12));
    EXPECT_TRUE(rig.allOk) << c.name;
    ASSERT_EQ(lines.size(), 12u) << c.name;
    for (int n = 1; n <= 12; ++n)
      EXPECT_EQ(OutcomesOf(lines, n), std::vector<Outcome>{Outcome::Ok}) << c.name << " " << n;
    ASSERT_EQ(rig.messages.size(), 1u) << c.name;
    EXPECT_NE(rig.messages[0].find("/dev/modem2"), std::string::npos) << rig.messages[0];
    EXPECT_NE(rig.messages[0].find(c.said), std::string::npos) << rig.messages[0];
    // The two working modems shared the nodes: six calls' time each, not twelve.
    double longest = 0;
    for (const auto& l : lines) longest = std::max(longest, l.seconds);
    // Twelve nodes over two working modems make six calls' time each, with five seconds for the
    // checks.
    EXPECT_LE(rig.wallMs / 1000.0, 6 * longest + 5) << c.name;
  }
}

TEST(ModemPool, AModemLostInACallIsOutAndItsNodeIsCalledAgainThroughAnother) {
  Rig rig(2);
  // The first modem's adapter is pulled out in the middle of its first read.
  rig.loop.schedule(3000, [&rig] { rig.lines["/dev/modem1"]->pull(); });
  const auto lines = rig.run(DialledNodes(4));
  EXPECT_TRUE(rig.allOk);
  ASSERT_EQ(lines.size(), 4u);
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(OutcomesOf(lines, n), std::vector<Outcome>{Outcome::Ok}) << n;
    ASSERT_EQ(rig.db.callsOf(n).size(), 1u) << n;  // the lost call is no call of the node
    ExpectStoredAsMeterHolds(rig, n, rig.meterOf(n));
  }
  // Only the lost modem is named. Its node is dialled again through the other modem, and each node
  // ends with one stored call.
  ASSERT_EQ(rig.messages.size(), 1u);
  EXPECT_NE(rig.messages[0].find("/dev/modem1"), std::string::npos) << rig.messages[0];
}

TEST(ModemPool, WithEveryModemLostTheNodesLeftEndAsPortErrorsAtOnce) {
  Rig rig(1);
  // Once the only modem is pulled in its first read, the remaining nodes have no modem. They end
  // as PortError without retry waits, in under ten virtual seconds.
  rig.loop.schedule(3000, [&rig] { rig.lines["/dev/modem1"]->pull(); });
  const auto lines = rig.run(DialledNodes(3));
  EXPECT_FALSE(rig.allOk);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(OutcomesOf(lines, n), std::vector<Outcome>{Outcome::PortError}) << n;
  EXPECT_LT(rig.wallMs, 10000);
}

TEST(ModemPool, NoWorkingModemMeansNoCallAtAll) {
  Rig rig(2);
  // With no lines, every modem port fails to open and no modem remains, so no node is called.
  rig.lines.clear();
  const auto lines = rig.run(DialledNodes(3));
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(rig.noModem);
  EXPECT_FALSE(rig.allOk);
  EXPECT_TRUE(rig.db.calls.empty());
  EXPECT_EQ(rig.messages.size(), 2u);
  EXPECT_LT(rig.wallMs, 5000);
}

TEST(DatabaseWait, ADatabaseThatBlinksLosesNoCallAndTheRunGoesOnOnceItIsBack) {
  Rig rig(2);
  // Down from the middle of the first two reads for 8 s.
  rig.loop.schedule(4000, [&rig] { rig.db.failing = true; });
  rig.loop.schedule(12000, [&rig] { rig.db.failing = false; });
  const auto lines = rig.run(DialledNodes(8));
  EXPECT_TRUE(rig.allOk);
  ASSERT_EQ(lines.size(), 8u);
  for (int n = 1; n <= 8; ++n) {
    EXPECT_EQ(OutcomesOf(lines, n), std::vector<Outcome>{Outcome::Ok}) << n;
    ASSERT_EQ(rig.db.callsOf(n).size(), 1u) << n;
    ExpectStoredAsMeterHolds(rig, n, rig.meterOf(n));
  }
  // No node is left claimed once the run is over.
  EXPECT_TRUE(rig.db.claimed.empty());
}

TEST(DatabaseWait, ADatabaseStillDownAfterTheWaitFailsTheCallsAndTheNodesNotYetCalled) {
  Rig rig(2);
  // The run waits at most 20 s for the database to return.
  rig.settings.recovery.dbWaitMs = 20000;
  rig.loop.schedule(4000, [&rig] { rig.db.failing = true; });
  const auto lines = rig.run(DialledNodes(6));
  EXPECT_FALSE(rig.allOk);
  ASSERT_EQ(lines.size(), 6u);
  int called = 0;
  for (const auto& l : lines) {
    EXPECT_EQ(l.outcome, Outcome::DbError) << l.node;
    EXPECT_FALSE(l.error.empty()) << l.node;
    // Only the calls already under way have records; the rest were never dialled.
    if (l.records > 0) ++called;
  }
  EXPECT_EQ(called, 2);  // the reads under way when it went; the others were never dialled
  EXPECT_TRUE(rig.db.calls.empty());
  // The read of a failed store is on disk; the next run reads its days again.
  EXPECT_TRUE(std::filesystem::exists(rig.settings.dataDir + "arc/1/2026_03_10_02_00_chas.txt"));
  // The bound covers the 4 s before the failure and the 20 s wait, with 40 s to spare.
  EXPECT_LT(rig.wallMs, 20000 + 4000 + 40000);
}

// A modem that babbles without line ends while the dial waits used to cost time in the square
// of what it sent.
TEST(ModemPool, AModemThatBabblesInTheDialWaitCostsLittleTime) {
  Rig rig(0);
  auto line = std::make_unique<platform::MemoryLine>(rig.loop);
  platform::MemoryLine& babbler = *line;
  // Bytes are gathered until a carriage return ends a command, since writes may arrive in pieces.
  // The command is then answered and cleared.
  babbler.onPeerReceives = [&babbler, command = std::string()](const std::string& bytes) mutable {
    command += bytes;
    if (command.back() != '\r') return;
    // OK to AT; a dial is answered with a stream of noise without a line end.
    babbler.peerSend(command == "AT\r" ? "OK\r\n" : std::string(100000, '~'));
    command.clear();
  };
  rig.lines["/dev/babbler"] = std::move(line);
  // The babbler is the only modem, and no retry follows its one call.
  rig.modemNames = {"/dev/babbler"};
  rig.settings.recovery.retries = 0;
  // std::clock measures processor time rather than virtual time, since only processor time shows
  // the cost of handling the noise.
  const std::clock_t began = std::clock();
  const auto lines = rig.run(DialledNodes(1));
  const double cpuSeconds = static_cast<double>(std::clock() - began) / CLOCKS_PER_SEC;
  // With no line end the dial never gets an answer, and the call ends as NoAnswer.
  EXPECT_EQ(OutcomesOf(lines, 1), std::vector<Outcome>{Outcome::NoAnswer});
  EXPECT_LT(cpuSeconds, 2.0);
}

TEST(ModemPool, AModemOutIsCheckedAgainAndTakesNodesOnceItAnswers) {
  Rig rig(2);
  auto& second = *rig.lines["/dev/modem2"];
  // The modem's own handler is saved so it can be restored 60 s in.
  const auto answering = second.onPeerReceives;
  second.onPeerReceives = [](const std::string&) {};  // silent at the start
  rig.loop.schedule(60000, [&second, answering] { second.onPeerReceives = answering; });
  const auto lines = rig.run(DialledNodes(40));
  EXPECT_TRUE(rig.allOk);
  ASSERT_EQ(lines.size(), 40u);
  ASSERT_EQ(rig.messages.size(), 2u);
  EXPECT_NE(rig.messages[0].find("/dev/modem2 выведен из работы"), std::string::npos);
  EXPECT_NE(rig.messages[1].find("/dev/modem2 снова в работе"), std::string::npos);
  // Modem 2 dialled the last node's number, so it took nodes after coming back.
  EXPECT_NE(second.written().find(Phone(40)), std::string::npos);
  // Back after its rest, it shared the rest of the nodes: well under one modem's time for 40.
  double longest = 0;
  for (const auto& l : lines) longest = std::max(longest, l.seconds);
  // The bound is 0.8 of one modem's time for 40 calls.
  EXPECT_LT(rig.wallMs / 1000.0, 40 * longest * 0.8);
}
