// Benchmark of the listener: `arccollect --listen` against fleets of `tm517sim --call-in`
// modems on the loopback, each modem from a loopback address of its own. Prints the figures
// and one table of checks; the exit status is 0 when every check holds.
//
//   one       one node's first contact (31 days) at 9600 bit/s: its read time
//   thousand  1000 modems calling in at once, the same each: all stored within 1.1 times one
//             node's read time, the listener at most 25 % of one core and 200 MB
//   floor     what the loopback alone costs: a bare process that only waits, receives and
//             sends, over as many connections as the modems of "thousand", at their rate of
//             requests: its processor beside the listener's 25 %
//   idle      1000, 3000 and 10 000 connections kept open after their reads (made 125 at a
//             time), each modem sending a keep-alive text every minute: the listener's processor
//             over a minute, at most 1 % of one core for 10 000; how the cost grows with them
//
// --only NAME runs one part; "thousand" runs "one" first. --bin DIR names the programs' folder.
// --modems N,N... calls in with each number of modems at once in turn instead of 1000 (the
// checks' bounds stay);
// --connections N measures the kept connections at N alone.
#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/checks.h"
#include "bench/loopback_floor.h"
#include "bench/processes.h"
#include "e2e_support.h"
#include "link/frames.h"
#include "platform/text.h"

namespace bench {
namespace {

std::string gBin;  // the programs
constexpr const char* kIdPattern = "BENCH%d";
constexpr const char* kStored = "\tok\t";  // a read stored, in the listener's line of a node

std::string Id(int n) { return "BENCH" + std::to_string(n); }

void WriteDirectory(const std::string& file, int nodes) {
  std::string ini = "[baza]\r\nkol_uzlov=" + std::to_string(nodes) + "\r\n";
  for (int n = 1; n <= nodes; ++n)
    ini += "id_" + std::to_string(n) + "=" + Id(n) + "\r\nname_u" + std::to_string(n) +
           "=Узел " + std::to_string(n) + "\r\n";
  std::ofstream(file, std::ios::binary) << platform::ToCp1251(ini);
}

void Sleep(double seconds) {
  const timespec t{static_cast<time_t>(seconds),
                   static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
  nanosleep(&t, nullptr);
}

// Whether something listens on 127.0.0.1:port.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return up;
}

// arccollect --listen on a fresh SQLite database with the directory of `nodes` nodes.
class Listener {
 public:
  Listener(const Folder& data, int nodes, const std::vector<std::string>& more)
      : port_(e2e::FreePort()), child_([&] {
          WriteDirectory(data.path() + "nodes.ini", nodes);
          std::vector<std::string> argv{gBin + "/arccollect", "--listen",
                                        "127.0.0.1:" + std::to_string(port_), "--data-dir",
                                        data.path(), "--nodes", data.path() + "nodes.ini",
                                        "--db", "sqlite:" + data.path() + "tm517.sqlite"};
          argv.insert(argv.end(), more.begin(), more.end());
          return argv;
        }()) {
    // The probe's connection sends nothing: the listener closes it when its wait is over.
    for (int tries = 0; !Accepts(port_); ++tries) {
      if (tries == 200) {
        child_.Finish(1);
        throw std::runtime_error("the listener did not start: " + child_.output(1));
      }
      Sleep(0.05);
    }
  }
  ~Listener() {
    if (child_.pid() <= 0) return;  // finished already
    child_.Signal(SIGTERM);
    child_.Finish(30);
  }
  int port() const { return port_; }
  Child& child() { return child_; }

  // User and system seconds so far, from /proc.
  double cpu() const {
    std::ifstream stat("/proc/" + std::to_string(child_.pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) user = std::stoull(field);
      if (i == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  // The largest resident size so far, in megabytes.
  double peakMb() const {
    std::ifstream status("/proc/" + std::to_string(child_.pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return -1;
  }

 private:
  int port_;
  Child child_;
};

// A fleet of modems calling the listener, in as many simulator processes as it takes to give
// each at most kModemsPerSimulator: the simulator's event loop polls every descriptor it
// watches on each wake-up, and the listener, not the simulator, is what is measured. `more` are
// further options of tm517sim.
constexpr int kModemsPerSimulator = 125;

struct Fleet {
  std::vector<std::unique_ptr<Child>> simulators;
  double calling = 0;  // when the first of them began to call
};

// The simulator of modems first to first + count - 1.
std::unique_ptr<Child> Simulator(const Listener& listener, int first, int count,
                                 const std::vector<std::string>& more) {
  std::vector<std::string> argv{
      gBin + "/tm517sim", "--call-in", "127.0.0.1:" + std::to_string(listener.port()), "--fleet",
      std::to_string(count), "--first", std::to_string(first), "--id-pattern", kIdPattern,
      "--spread-sources", "--reconnect", "5"};
  argv.insert(argv.end(), more.begin(), more.end());
  return std::make_unique<Child>(argv);
}

// When the simulator's modems begin to call (its first line), else a runtime_error.
double CallingFrom(Child& simulator) {
  const double began = simulator.AwaitLine(0, ":", 600);
  if (began < 0) throw std::runtime_error("the modems did not start: " + simulator.output(1));
  return began;
}

Fleet CallIn(const Listener& listener, int modems, const std::vector<std::string>& more) {
  std::vector<std::unique_ptr<Child>> fleet;
  for (int first = 1; first <= modems; first += kModemsPerSimulator)
    fleet.push_back(
        Simulator(listener, first, std::min(kModemsPerSimulator, modems - first + 1), more));
  // The meters are made first (some milliseconds each); then the first line, then the calls.
  double calling = 1e300;
  for (const auto& part : fleet) calling = std::min(calling, CallingFrom(*part));
  return {std::move(fleet), calling};
}

// The same fleet a simulator at a time, each once the nodes before it are stored: connections
// to keep, made without a thousand first contacts at once.
Fleet CallInTurns(Listener& listener, int modems, const std::vector<std::string>& more) {
  Fleet fleet;
  for (int first = 1; first <= modems; first += kModemsPerSimulator) {
    const int count = std::min(kModemsPerSimulator, modems - first + 1);
    fleet.simulators.push_back(Simulator(listener, first, count, more));
    CallingFrom(*fleet.simulators.back());
    const auto stored = static_cast<std::size_t>(first + count - 1);
    if (listener.child().AwaitLines(0, kStored, stored, 600) < 0)
      throw std::runtime_error(std::to_string(stored) + " nodes were not read: " +
                               std::to_string(listener.child().LinesWith(0, kStored)) +
                               " stored");
  }
  return fleet;
}

// The seconds of a read, the fifth field of the listener's line of a node.
double ReadSeconds(const std::string& line) {
  std::istringstream fields(line);
  std::string field;
  for (int i = 0; i < 4; ++i) std::getline(fields, field, '\t');
  double seconds = -1;
  fields >> seconds;
  return seconds;
}

const std::vector<std::string> kFirstContact{"--first-days", "31"};
const std::vector<std::string> kTimedLine{"--baud", "9600"};
double gOneNode = 0;  // one node's read time, s

// --- one: a node's first contact at 9600 bit/s ---

void OneNode() {
  Folder data("listen_bench");
  Listener listener(data, 1, kFirstContact);
  const auto modem = CallIn(listener, 1, kTimedLine);
  if (listener.child().AwaitLine(0, kStored, 600) < 0)
    throw std::runtime_error("one node was not read: " + listener.child().output(1));
  gOneNode = ReadSeconds(listener.child().LineWith(0, kStored));
  Report("one node, first contact of 31 days at 9600 bit/s: read, s", Format("%.2f", gOneNode),
         gOneNode > 0);
}

// --- thousand: 1000 modems at once (or those of --modems, each number in turn) ---

void AtOnce(int modems) {
  Folder data("listen_bench");
  Listener listener(data, modems, kFirstContact);
  const double cpuBefore = listener.cpu();
  const Fleet fleet = CallIn(listener, modems, kTimedLine);
  const double began = fleet.calling;
  const double budget = 1.1 * gOneNode;
  double done = listener.child().AwaitLines(0, kStored, modems, began + budget - Now());
  const std::size_t inBudget = listener.child().LinesWith(0, kStored);
  if (done < 0) done = listener.child().AwaitLines(0, kStored, modems, 5 * gOneNode);
  const double wall = (done < 0 ? Now() : done) - began;
  const double cpu = 100 * (listener.cpu() - cpuBefore) / wall;
  const std::size_t stored = listener.child().LinesWith(0, kStored);
  Report(std::to_string(modems) +
             " modems at once, 31 days each at 9600 bit/s: nodes stored (by 1.1 x one node)",
         Format("%.0f of %.0f (%.0f)", static_cast<double>(stored), static_cast<double>(modems),
                static_cast<double>(inBudget)),
         done >= 0);
  Report("  all stored, s over one node's read, at most 1.1",
         Format("%.1f / %.1f = %.3f", wall, gOneNode, wall / gOneNode),
         done >= 0 && wall <= 1.1 * gOneNode);
  Report("  the listener's processor, % of one core, at most 25", Format("%.2f", cpu), cpu <= 25);
  Report("  the listener's peak resident size, MB, at most 200", Format("%.0f", listener.peakMb()),
         listener.peakMb() <= 200);
}

std::vector<int> gFleetSizes{1000};  // --modems N,N...: the modems calling in at once

void Thousand() {
  if (gOneNode <= 0) OneNode();
  for (const int modems : gFleetSizes) AtOnce(modems);
}

// --- floor: the loopback's own cost of the requests of the reads at once ---

// A first contact of 31 days: 2 text requests and 3074 frames, as the simulator counts them.
constexpr double kRequestsOfFirstContact = 3076;

void Floor() {
  if (gOneNode <= 0) OneNode();
  for (const int modems : gFleetSizes) {
    const double perSecond = modems * kRequestsOfFirstContact / gOneNode;
    const double us = LoopbackFloorMicroseconds(modems, 300000, devlink::kFrameSize);
    const double percent = us * perSecond / 1e4;
    Report(std::to_string(modems) + " reads' requests (" + Format("%.0f", perSecond) +
               " a second) with nothing but epoll, recv and send: us a request, % of one core",
           Format("%.2f, %.1f", us, percent), percent <= 25);
  }
}

// --- idle: kept connections ---

std::vector<int> gIdleSizes{1000, 3000, 10000};  // --connections N: that number alone

void Idle() {
  constexpr double kSettle = 5, kMeasured = 60;
  for (const int modems : gIdleSizes) {
    Folder data("listen_bench");
    Listener listener(data, modems, {"--first-days", "1", "--keep-open"});
    const auto fleet = CallInTurns(listener, modems, {"--keep-alive", "60", "ALIVE"});
    Sleep(kSettle);
    const double cpuBefore = listener.cpu(), began = Now();
    Sleep(kMeasured);
    const double cpu = 100 * (listener.cpu() - cpuBefore) / (Now() - began);
    const std::string what = std::to_string(modems) + " kept connections, keep-alive every 60 s";
    Report(what + ": % of one core (us a connection a second), MB",
           Format("%.3f (%.2f), %.0f", cpu, cpu * 1e4 / modems, listener.peakMb()),
           modems < 10000 || cpu <= 1);
  }
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  gBin = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  std::string only;  // a part's name: that part alone
  const Parts parts = {
      {"one", OneNode}, {"thousand", Thousand}, {"floor", Floor}, {"idle", Idle}};
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i], value = i + 1 < argc ? argv[i + 1] : "";
    if (option == "--bin" && !value.empty()) gBin = value;
    else if (option == "--only" && std::any_of(std::begin(parts), std::end(parts),
                                               [&](const auto& p) { return value == p.first; }))
      only = value;
    else if (option == "--connections" && std::atoi(value.c_str()) > 0)
      gIdleSizes = {std::atoi(value.c_str())};
    else if (option == "--modems" && std::atoi(value.c_str()) > 0) {
      gFleetSizes.clear();
      std::istringstream list(value);
      for (std::string n; std::getline(list, n, ',');) gFleetSizes.push_back(std::atoi(n.c_str()));
    } else {
      std::fprintf(stderr,
                   "usage: listen_bench [--only one|thousand|floor|idle] [--modems N,N...] "
                   "[--connections N] [--bin DIR]\n");
      return 2;
    }
  }
  // 10 000 connections take as many descriptors in the listener and in the simulator.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 10100)
    std::fprintf(stderr, "listen_bench: only %lu descriptors allowed (ulimit -n)\n",
                 static_cast<unsigned long>(files.rlim_cur));
  return RunParts("listen_bench", parts, only);
}
