// Benchmark of the collector: arccollect against tm517sim fleets over pseudo-terminals with line
// timing, beside the floor (a minimal blocking client) and arcgsm's timed call; and the daily run
// on virtual time with the SQLite store. Prints the figures and one table of checks; the exit
// status is 0 when every check holds.
//
//   read      a call's read at 9600 bit/s: the first call of a node less its next one (today's
//             slot alone), against the floor reading as many records through the same timing
//   connect   a modem that answers CONNECT after 8 s: a call of arccollect and arcgsm's call of
//             the same day (its answer wait of 30 s, escape and hang-up pauses of 3 s each)
//   daily     the run the day after a first collection: day slots read per node
//   month     the first night of a month against the night before it, on virtual time: the
//             monthly area is not read whole again
//   pool      K = 1, 2, 4, 8 modems, 4K nodes: wall time against 4 calls, processor time
//
//   dead      500 nodes on 8 modems, one dead from the start and one lost half-way, against the
//             same night on 7 modems: every node ok, wall time at most 1.2 times
//
// --only NAME runs one part (read, connect, daily, month, pool, dead).
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/blocking_client.h"
#include "bench/checks.h"
#include "bench/processes.h"
#include "collector/collection.h"
#include "platform/text.h"
#include "platform/virtual/memory_line.h"
#include "platform/virtual/virtual_loop.h"
#include "sim/fleet.h"
#include "store/store.h"
#include "store/store_runner.h"

namespace bench {
namespace {

std::string gBin;  // the programs

std::string Phone(int n) { return "+7900300" + std::to_string(1000 + n); }

void WriteDirectory(const std::string& dataDir, int nodes) {
  std::string ini = "[baza]\r\nkol_uzlov=" + std::to_string(nodes) + "\r\n";
  for (int n = 1; n <= nodes; ++n)
    ini += "tel_" + std::to_string(n) + "=" + Phone(n) + "\r\nname_u" + std::to_string(n) +
           "=Узел " + std::to_string(n) + "\r\n";
  std::ofstream(dataDir + "gsm_csd.ini", std::ios::binary) << platform::ToCp1251(ini);
}

struct CallFigures {
  int records = 0;
  double seconds = 0;
};

struct Run {
  Exit exit;
  std::vector<CallFigures> calls;
};

// arccollect with the modems given; its calls as it printed them.
Run Collect(const std::string& dataDir, const std::vector<std::string>& modems,
            const std::vector<std::string>& more) {
  std::vector<std::string> argv{gBin + "/arccollect", "--data-dir", dataDir};
  for (const auto& m : modems) argv.insert(argv.end(), {"--modem", m});
  argv.insert(argv.end(), more.begin(), more.end());
  Child c(argv);
  Run run{c.Finish(1800), {}};
  if (run.exit.status != 0)
    throw std::runtime_error("arccollect ended with " + std::to_string(run.exit.status) + ": " +
                             c.output(1));
  std::istringstream out(c.output(0));
  for (std::string line; std::getline(out, line);) {
    CallFigures f;
    std::string node, name, outcome;
    std::istringstream fields(line);
    std::getline(fields, node, '\t');
    std::getline(fields, name, '\t');
    std::getline(fields, outcome, '\t');
    fields >> f.records >> f.seconds;
    run.calls.push_back(f);
  }
  return run;
}

// --- read: against the floor at 9600 bit/s ---

void ReadAgainstFloor() {
  constexpr int kFirstDays = 7;
  Folder data;
  WriteDirectory(data.path(), 1);
  Simulator sim(gBin + "/tm517sim", {"--fleet", "0", "--baud", "9600"});
  const Run first = Collect(data.path(), {sim.path()}, {"--first-days", std::to_string(kFirstDays)});
  const Run next = Collect(data.path(), {sim.path()}, {});
  const int records = first.calls.at(0).records - next.calls.at(0).records;
  const double seconds = first.calls.at(0).seconds - next.calls.at(0).seconds;
  Simulator floorSim(gBin + "/tm517sim", {"--fleet", "0", "--baud", "9600"});
  const ClientRead floor = BlockingRead(floorSim.path(), Phone(1), records);
  const double ratio = (seconds / records) / (floor.seconds / static_cast<double>(floor.records));
  Report("read at 9600 bit/s: " + std::to_string(records) + " records, s (floor s)",
         Format("%.2f (%.2f)", seconds, floor.seconds), true);
  Report("  time per record over the floor's, at most 1.05", Format("%.3f", ratio), ratio <= 1.05);
}

// --- connect: CONNECT after 8 s ---

void ConnectAfterEight() {
  Folder data;
  WriteDirectory(data.path(), 1);
  Simulator fleet(gBin + "/tm517sim", {"--fleet", "0", "--connect-delay", "8000"});
  Collect(data.path(), {fleet.path()}, {"--first-days", "1"});
  const Run call = Collect(data.path(), {fleet.path()}, {});
  Simulator modem(gBin + "/tm517sim", {"--modem", "--connect-delay", "8000"});
  Child arcgsm({gBin + "/arcgsm", "--port", modem.path(), "--phone", Phone(1), "--data-dir",
                data.path(), "--stamp", "bench", "--read-interval", "--days", "0"},
               {"QT_QPA_PLATFORM=offscreen"});
  const Exit timed = arcgsm.Finish(120);
  const double ours = call.calls.at(0).seconds;
  Report("CONNECT after 8 s: arccollect call of " + std::to_string(call.calls.at(0).records) +
             " records, s (arcgsm's, 64 records)",
         Format("%.2f (%.2f)", ours, timed.wall), timed.status == 0);
  Report("  shorter than arcgsm's call by at least 22 s", Format("%.2f", timed.wall - ours),
         timed.wall - ours >= 22);
}

// --- nights on virtual time with the SQLite store ---

// A fleet of simulated meters behind one modem and the collector's nights over it.
struct VirtualNights {
  VirtualNights(const platform::DateTime& start, int nodeCount) : loop(start) {
    line.onPeerReceives = [this](const std::string& b) { modem.receive(b); };
    modem.send = [this](const std::string& b) { line.peerSend(b); };
    for (int n = 1; n <= nodeCount; ++n) nodes.push_back({n, "", Phone(n), "", 0, ""});
  }

  // One run of the collector over every node; its length on virtual time, ms.
  std::int64_t night(const std::function<void(const collector::CallLine&)>& onCall = {}) {
    collector::Collection run(loop, *stores, {"/dev/modem"}, nodes, {{}, {}, data.path()},
                              [this](const collector::Node&, int) { return line.factory(); },
                              line.factory());
    bool done = false;
    run.onCall = onCall;
    run.onFinished = [&] { done = true; };
    const std::int64_t began = loop.monotonicMs();
    run.start();
    if (!loop.runUntil([&] { return done; }, 48LL * 3600 * 1000) || !run.allOk())
      throw std::runtime_error("a night on virtual time failed");
    return loop.monotonicMs() - began;
  }

  platform::VirtualLoop loop;
  Folder data;
  sim::Fleet fleet{loop, {}};
  platform::MemoryLine line{loop};
  sim::FleetModem modem{loop, fleet};
  std::unique_ptr<store::Store> db = store::OpenStore("sqlite:" + data.path() + "tm517.sqlite");
  std::unique_ptr<store::StoreRunner> stores = store::RunOnLoop(loop, *db);
  std::vector<collector::Node> nodes;
};

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

void DailyRun() {
  VirtualNights nights({2026, 3, 10, 2, 0, 0, 0}, 16);
  int most = 0;
  nights.night();
  nights.loop.runFor(kDayMs);
  nights.night([&](const collector::CallLine& l) { most = std::max(most, (l.records - 1) / 64); });
  Report("daily run after a first collection: most day slots per node, at most 2",
         Format("%.0f", most), most <= 2);
}

// --- month: the first night of a month against an ordinary night ---

void MonthsFirstNight() {
  constexpr int kNodes = 16;
  VirtualNights nights({2026, 3, 30, 2, 0, 0, 0}, kNodes);
  // Nights of 30 March (first contact), 31 March and 1 April: the last two timed.
  double seconds[3] = {0, 0, 0};
  for (double& night : seconds) {
    const std::int64_t ms = nights.night();
    night = static_cast<double>(ms) / 1000;
    nights.loop.runFor(kDayMs - ms);
  }
  const double ratio = seconds[2] / seconds[1];
  Report("first night of a month, s (the night before, s), " + std::to_string(kNodes) + " nodes",
         Format("%.1f (%.1f)", seconds[2], seconds[1]), true);
  Report("  over the night before, at most 1.05", Format("%.3f", ratio), ratio <= 1.05);
}

// --- pool: K modems, 4K nodes ---

void Pool() {
  for (int k : {1, 2, 4, 8}) {
    Folder data;
    WriteDirectory(data.path(), 4 * k);
    std::vector<std::unique_ptr<Simulator>> sims;
    std::vector<std::string> modems;
    for (int i = 0; i < k; ++i) {
      sims.push_back(std::make_unique<Simulator>(
          gBin + "/tm517sim", std::vector<std::string>{"--fleet", "0", "--baud", "38400"}));
      modems.push_back(sims.back()->path());
    }
    const Run run = Collect(data.path(), modems, {"--first-days", "1"});
    const double calls = std::accumulate(run.calls.begin(), run.calls.end(), 0.0,
                                         [](double s, const CallFigures& c) { return s + c.seconds; });
    const double four = 4 * calls / static_cast<double>(run.calls.size());
    const double cpu = 100 * run.exit.cpu / run.exit.wall;
    Report("K = " + std::to_string(k) + ": " + std::to_string(4 * k) +
               " nodes, wall s over 4 calls' s, at most 1.1",
           Format("%.1f / %.1f = %.3f", run.exit.wall, four, run.exit.wall / four),
           run.exit.wall <= 1.1 * four);
    Report("  processor, % of one core, under 5", Format("%.2f", cpu), cpu < 5);
  }
}

// --- dead: a modem dead from the start and one lost half-way ---

// A night of `nodes` nodes on the modems; `lostAfterMs` >= 0 pulls the last one's line then.
Run Night(int nodes, int modems, const std::vector<std::string>& dead, int lostAfterMs) {
  Folder data;
  WriteDirectory(data.path(), nodes);
  std::vector<std::unique_ptr<Simulator>> sims;
  std::vector<std::string> paths = dead;
  for (int i = 0; i < modems; ++i) {
    std::vector<std::string> args{"--fleet", "0", "--baud", "115200"};
    if (lostAfterMs >= 0 && i == modems - 1)
      args.insert(args.end(), {"--close-after-ms", std::to_string(lostAfterMs)});
    sims.push_back(std::make_unique<Simulator>(gBin + "/tm517sim", args));
    paths.push_back(sims.back()->path());
  }
  return Collect(data.path(), paths, {"--first-days", "1", "--retries", "0"});
}

void DeadModems() {
  constexpr int kNodes = 500;
  const Run seven = Night(kNodes, 7, {}, -1);
  const Run eight =
      Night(kNodes, 7, {"/dev/tm517-bench-dead"}, static_cast<int>(seven.exit.wall * 500));
  const double ratio = eight.exit.wall / seven.exit.wall;
  Report("500 nodes on 8 modems, one dead, one lost half-way: calls ok",
         Format("%.0f of %.0f", static_cast<double>(eight.calls.size()), kNodes),
         eight.calls.size() == static_cast<std::size_t>(kNodes));
  Report("  wall s over the same night on 7 modems, at most 1.2",
         Format("%.1f / %.1f = %.3f", eight.exit.wall, seven.exit.wall, ratio), ratio <= 1.2);
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  gBin = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  std::string only;  // a part's name: that part alone
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--bin") gBin = argv[i + 1];
    if (std::string(argv[i]) == "--only") only = argv[i + 1];
  }
  const Parts parts = {
      {"read", ReadAgainstFloor}, {"connect", ConnectAfterEight}, {"daily", DailyRun},
      {"month", MonthsFirstNight}, {"pool", Pool}, {"dead", DeadModems}};
  return RunParts("collect_bench", parts, only);
}
