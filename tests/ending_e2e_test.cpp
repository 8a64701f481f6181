// End to end over pseudo-terminals: the programs ended by a signal, or by standard output that
// fails, end the connection as the operator would (the stop request; in a call the escape and
// "ATH" first), restore the port and remove its lock, leave earlier reports as they were, and
// exit 128 + the signal's number, or 2 with a message; a second signal ends them at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Trace lines begin so: the stop request (command 3 at position 0, whatever its data).
constexpr const char* kStopRequest = "> 23 00 03 00 00 ";
constexpr const char* kEscape = "> 2B 2B 2B";
constexpr const char* kHangUp = "> 41 54 48 0D";

std::string ReadFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The trace's lines without their time stamps.
std::vector<std::string> TraceLines(const std::string& file) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(file));
  for (std::string l; std::getline(in, l);) lines.push_back(l.size() > 24 ? l.substr(24) : l);
  return lines;
}

// The position of the first line beginning with `start` at or after `from`; npos when none.
std::size_t Find(const std::vector<std::string>& lines, const std::string& start,
                 std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].rfind(start, 0) == 0) return i;
  return std::string::npos;
}

bool Begins(const std::string& line, const std::string& start) {
  return line.rfind(start, 0) == 0;
}

// The line settings of a terminal, as a program that opens it finds them.
std::string Settings(const std::string& tty) {
  const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios t{};
  tcgetattr(fd, &t);
  close(fd);
  return std::to_string(t.c_iflag) + " " + std::to_string(t.c_oflag) + " " +
         std::to_string(t.c_cflag) + " " + std::to_string(t.c_lflag) + " " +
         std::to_string(cfgetispeed(&t));
}

// Qt's lock file of a pseudo-terminal /dev/pts/N.
std::string LockFile(const std::string& tty) { return "/run/lock/LCK..pts_" + tty.substr(9); }

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct Earlier {
  explicit Earlier(const std::string& dir) {
    fs::create_directories(dir + "arc");
    std::ofstream(dir + "arc/s_chas.txt") << "earlier";
  }
};

}  // namespace

TEST(SignalE2e, ArcreadStopsTheMeterRestoresThePortAndExitsWith128PlusTheSignal) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string dir = e2e::TempDir("ending_e2e_signal");
    const Earlier earlier(dir);
    e2e::SimProcess sim({"--latency", "1"});  // a whole read would take 15 s
    const std::string before = Settings(sim.path());
    e2e::Child arcread("arcread", {"--port", sim.path(), "--data-dir", dir, "--stamp", "s",
                                   "--trace", dir + "trace", "--read-archive"});
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_TRUE(fs::exists(LockFile(sim.path()))) << sig;
    const auto signalled = Clock::now();
    arcread.signal(sig);
    const auto o = arcread.wait(10000);
    EXPECT_LT(MsSince(signalled), 2000) << sig;
    EXPECT_EQ(o.exitCode, 128 + sig) << sig << o.err;
    EXPECT_EQ(o.killedBy, 0) << sig;
    const auto trace = TraceLines(dir + "trace");
    ASSERT_GE(trace.size(), 2u) << sig;
    EXPECT_TRUE(Begins(trace[trace.size() - 2], kStopRequest)) << sig << trace[trace.size() - 2];
    EXPECT_EQ(trace.back(), "close " + sim.path()) << sig;
    EXPECT_FALSE(fs::exists(LockFile(sim.path()))) << sig;
    EXPECT_EQ(Settings(sim.path()), before) << sig;
    EXPECT_EQ(ReadFile(dir + "arc/s_chas.txt"), "earlier") << sig;
    EXPECT_FALSE(fs::exists(dir + "arc/s_sut.txt")) << sig;
    fs::remove_all(dir);
  }
}

TEST(SignalE2e, ArcgsmHangsUpACallBeforeItStopsAndASecondSignalEndsItAtOnce) {
  struct Case {
    int signals;
    bool hangsUp;
    long long mostMs;
  };
  for (const Case c : {Case{1, true, 7500}, Case{2, false, 1500}}) {
    const std::string dir = e2e::TempDir("ending_e2e_call");
    e2e::SimProcess sim({"--modem"});
    e2e::Child arcgsm("arcgsm", {"--port", sim.path(), "--data-dir", dir, "--phone", "100",
                                 "--trace", dir + "trace", "--read-interval"});
    ASSERT_TRUE(arcgsm.waitFor("Соединение с 100", 5000));  // in the answer wait
    const auto signalled = Clock::now();
    arcgsm.signal(SIGTERM);
    if (c.signals == 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      arcgsm.signal(SIGTERM);
    }
    const auto o = arcgsm.wait(15000);
    EXPECT_LT(MsSince(signalled), c.mostMs) << c.signals;
    EXPECT_EQ(o.exitCode, 128 + SIGTERM) << c.signals << o.err;
    EXPECT_EQ(o.killedBy, c.signals == 2 ? SIGTERM : 0) << c.signals;  // the second at once
    const auto trace = TraceLines(dir + "trace");
    const std::size_t escape = Find(trace, kEscape);
    const std::size_t hangUp = Find(trace, kHangUp, escape);
    const std::size_t stop = Find(trace, kStopRequest, hangUp);
    if (c.hangsUp) {
      EXPECT_NE(stop, std::string::npos) << ReadFile(dir + "trace");
      EXPECT_EQ(trace.back(), "close " + sim.path());
      EXPECT_FALSE(fs::exists(LockFile(sim.path())));
    } else {
      EXPECT_EQ(hangUp, std::string::npos) << ReadFile(dir + "trace");
    }
    fs::remove_all(dir);
  }
}

TEST(SignalE2e, LinkmonStopsPollingAndExitsWith128PlusTheSignal) {
  const std::string dir = e2e::TempDir("ending_e2e_linkmon");
  e2e::SimProcess sim({});
  e2e::Child linkmon("linkmon", {"--port", sim.path(), "--cycles", "1000", "--period", "0,1",
                                 "--trace", dir + "trace"});
  ASSERT_TRUE(linkmon.waitFor("\n", 5000));  // the first refresh
  linkmon.signal(SIGINT);
  const auto o = linkmon.wait(5000);
  EXPECT_EQ(o.exitCode, 128 + SIGINT) << o.err;
  EXPECT_EQ(o.killedBy, 0);
  EXPECT_EQ(TraceLines(dir + "trace").back(), "close " + sim.path());
  EXPECT_FALSE(fs::exists(LockFile(sim.path())));
  fs::remove_all(dir);
}

TEST(SignalE2e, AWindowEndsWith128PlusTheSignal) {
  const std::string dir = e2e::TempDir("ending_e2e_window");
  // Options that only say where to write leave the window open (offscreen in the tests).
  const std::pair<const char*, Args> windows[] = {
      {"arcread", {"--data-dir", dir}},
      {"arcgsm", {"--data-dir", dir}},
      {"linkmon", {"--trace", dir + "trace"}},
  };
  for (const auto& [program, args] : windows) {
    e2e::Child window(program, args);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // shown by then
    window.signal(SIGTERM);
    const auto o = window.wait(5000);
    EXPECT_EQ(o.exitCode, 128 + SIGTERM) << program;
    EXPECT_EQ(o.killedBy, 0) << program;  // it ended itself
  }
  fs::remove_all(dir);
}

TEST(OutputE2e, StandardOutputThatFailsEndsTheRunWithTheStopRequestAnd2) {
  struct Case {
    const char* program;
    e2e::Launch::Output output;
    const char* cause;
  };
  const Case cases[] = {
      {"arcread", e2e::Launch::Output::ClosedPipe, "Broken pipe"},
      {"arcread", e2e::Launch::Output::Full, "No space left on device"},
      {"linkmon", e2e::Launch::Output::ClosedPipe, "Broken pipe"},
      {"linkmon", e2e::Launch::Output::Full, "No space left on device"},
  };
  for (const auto& c : cases) {
    const std::string dir = e2e::TempDir("ending_e2e_output");
    e2e::SimProcess sim({});
    e2e::Launch launch;
    launch.output = c.output;
    const Args args = std::string(c.program) == "arcread"
                          ? Args{"--port", sim.path(), "--trace", dir + "trace", "--read-clock",
                                 "--read-params"}
                          : Args{"--port", sim.path(), "--trace", dir + "trace", "--cycles", "3",
                                 "--period", "0,1"};
    const auto o = e2e::Run(c.program, args, 20000, launch);
    const std::string where = std::string(c.program) + " " + c.cause;
    EXPECT_EQ(o.exitCode, 2) << where << "\n" << o.err;
    EXPECT_NE(o.err.find(std::string("Ошибка записи в стандартный вывод: ") + c.cause),
              std::string::npos)
        << where << "\n" << o.err;
    const auto trace = TraceLines(dir + "trace");
    ASSERT_FALSE(trace.empty()) << where;
    EXPECT_EQ(trace.back(), "close " + sim.path()) << where;
    if (std::string(c.program) == "arcread") {
      // The clock was the last thing read: the parameters were never asked for.
      EXPECT_TRUE(Begins(trace[trace.size() - 2], kStopRequest)) << where;
      EXPECT_EQ(Find(trace, "> 23 00 05 "), std::string::npos) << where;
    }
    fs::remove_all(dir);
  }
}
