// End to end over pseudo-terminals, the port as an unlucky machine gives it: the same device
// under two names, a terminal that goes away while arcgsm waits for the modem's answer, and a
// line that babbles without end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "e2e_support.h"

namespace {

// A babbling line must not grow the program's memory.
constexpr long kMostKb = 200 * 1024 + e2e::kSanitizerHeldKb;

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  // The search resumes one character after each match, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Counts newline characters, so a last line without one is not counted.
int Lines(const std::string& text) { return Count(text, "\n"); }

// A terminal whose other side sends text without end, as fast as it is taken.
class BabblingLine {
 public:
  BabblingLine() {
    char name[128];
    // If openpty fails, path_ stays empty, which the test checks before using the line.
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    path_ = name;
    // The master is non-blocking, so a write into a full terminal returns at once instead of
    // blocking.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    writer_ = std::thread([this] {
      std::string noise;
      while (noise.size() < 65536) noise += "noise\r\n";
      while (!stop_) {
        pollfd p{master_, POLLOUT, 0};
        // The 50 ms poll timeout lets the loop see stop_ even when the terminal never has room.
        if (poll(&p, 1, 50) != 1) continue;
        [[maybe_unused]] const ssize_t n = write(master_, noise.data(), noise.size());
      }
    });
  }
  ~BabblingLine() {
    // The writer is stopped and joined before the descriptors it writes to are closed.
    stop_ = true;
    if (writer_.joinable()) writer_.join();
    close(master_);
    close(slave_);
  }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1, slave_ = -1;
  std::string path_;
  std::thread writer_;
  std::atomic<bool> stop_{false};
};

}  // namespace

TEST(PortE2e, TheSamePortUnderASecondNameIsRefusedAsBusy) {
  const std::string dir = e2e::TempDir("port_e2e_names");
  e2e::SimProcess sim({});
  const std::string link = dir + "by-id-meter";
  // The symlink gives the simulator's terminal a second name, and the loop tries both orders of
  // the two names.
  fs::create_symlink(sim.path(), link);
  for (const auto& [first, second] : {std::pair{sim.path(), link}, std::pair{link, sim.path()}}) {
    e2e::Child holder("linkmon", {"--port", first, "--cycles", "100000", "--period", "0,1"});
    // linkmon's first line of output shows it has the port open.
    ASSERT_TRUE(holder.waitFor("\n", 5000)) << first;  // polling: the port is open
    const auto o = e2e::Run("arcread", {"--port", second, "--data-dir", dir, "--read-clock"});
    EXPECT_EQ(o.exitCode, 2) << second << "\n" << o.err;
    EXPECT_NE(o.err.find("Не удалось открыть порт " + second + ": порт занят другой программой"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.out, "") << second;
    holder.signal(SIGTERM);
    // linkmon ends on SIGTERM with status 128 + SIGTERM.
    EXPECT_EQ(holder.wait(5000).exitCode, 128 + SIGTERM);
  }
  // Free again: either name opens.
  EXPECT_EQ(e2e::Run("arcread", {"--port", link, "--data-dir", dir, "--read-clock"}).exitCode, 0);
  fs::remove_all(dir);
}

TEST(PortE2e, APortLostDuringTheAnswerWaitIsReportedOnceAtOnceAndCostsNothing) {
  const std::string dir = e2e::TempDir("port_e2e_lost");
  // The simulator closes its terminal 1500 ms after the start, while arcgsm is waiting for the
  // modem's answer.
  e2e::SimProcess sim({"--modem", "--close-after-ms", "1500"});
  const auto started = std::chrono::steady_clock::now();
  const auto o = e2e::Run("arcgsm", {"--port", sim.path(), "--data-dir", dir, "--phone", "1",
                                     "--read-clock"},
                          40000);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
  std::printf("arcgsm, port lost 1.5 s into the answer wait: exit %d after %.2f s, %.3f s of "
              "processor\n", o.exitCode, seconds.count(), o.cpuSeconds);
  EXPECT_EQ(o.exitCode, 2) << o.err;
  // Exit within 4 seconds and under 0.5 s of processor time shows it neither waited out the answer
  // nor spun on the lost port.
  EXPECT_LT(seconds.count(), 4.0);
  EXPECT_LT(o.cpuSeconds, 0.5);
  EXPECT_EQ(Count(o.err, "Порт " + sim.path() + " потерян"), 1) << o.err;
  fs::remove_all(dir);
}

TEST(PortE2e, ABabblingLineCostsNeitherMemoryNorLinesAndIsNamedOnce) {
  struct Case {
    const char* program;
    Args args;
  };
  const Case cases[] = {
      {"linkmon", {"--cycles", "1", "--period", "0,1"}},
      {"arcread", {"--read-clock"}},
  };
  for (const auto& c : cases) {
    const std::string dir = e2e::TempDir("port_e2e_babble");
    // A fresh babbling terminal for each program.
    const BabblingLine line;
    ASSERT_FALSE(line.path().empty());
    Args args = {"--port", line.path()};
    if (std::string(c.program) == "arcread") args.insert(args.end(), {"--data-dir", dir});
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The run is given 20000 ms; both programs must end on their own with status 3.
    const auto o = e2e::Run(c.program, args, 20000);
    std::printf("%s on a babbling line: exit %d, %ld KiB at most, %d lines of standard error\n",
                c.program, o.exitCode, o.maxRssKb, Lines(o.err));
    EXPECT_EQ(o.exitCode, 3) << c.program << "\n" << o.err.substr(0, 2000);
    EXPECT_EQ(Count(o.err, "в приёмном буфере больше 1024 байт, лишние отброшены"), 1)
        << c.program << "\n" << o.err.substr(0, 2000);
    // The overflow is reported once and standard error stays under 80 lines, so the noise is not
    // echoed line by line.
    EXPECT_LT(Lines(o.err), 80) << c.program;
    EXPECT_EQ(o.out, "") << c.program;
    // kMostKb is 204800 KiB, 200 MiB, plus e2e::kSanitizerHeldKb.
    EXPECT_LT(o.maxRssKb, kMostKb) << c.program;
    fs::remove_all(dir);
  }
}
