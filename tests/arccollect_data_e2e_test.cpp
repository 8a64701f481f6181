// arccollect end to end, what its SQLite database holds across nights: runs on either side of a
// change of time zone or of daylight saving (faketime), a damaged file, and the group's
// readers of the nightly database while no collector runs.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>

#include "store/store.h"
#include "tests/arccollect_support.h"
#include "tests/e2e_support.h"

namespace {

using arccollect_test::Lines;
using arccollect_test::OutcomesOf;
using arccollect_test::WriteDirectory;

constexpr const char* kFaketime = "/usr/bin/faketime";
constexpr const char* kRunuser = "/usr/sbin/runuser";
// A user of the machine that is not the collector's: the group readers' stand-in.
constexpr const char* kReader = "postgres";

// The test's environment variable, for as long as the object lives.
class EnvironmentForTest {
 public:
  EnvironmentForTest(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~EnvironmentForTest() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The process's file mode mask, for as long as the object lives.
class UmaskForTest {
 public:
  explicit UmaskForTest(mode_t mask) : old_(umask(mask)) {}
  ~UmaskForTest() { umask(old_); }

 private:
  mode_t old_;
};

// faketime's offset that puts a program's clock at `utc` (YYYY-MM-DD HH:MM:SS, UTC).
std::vector<std::string> ClockAt(const std::string& utc) {
  std::tm t{};
  strptime(utc.c_str(), "%Y-%m-%d %H:%M:%S", &t);
  const long offset = static_cast<long>(timegm(&t) - std::time(nullptr));
  return {kFaketime, "-f", (offset >= 0 ? "+" : "") + std::to_string(offset) + "s"};
}

class ArccollectDataE2E : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::vector<std::string> Args(std::vector<std::string> more) {
    std::vector<std::string> args = {"--data-dir", dir, "--first-days", "1"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  std::string dir = e2e::TempDir("arccollect-data");
};

}  // namespace

// The second run called nobody, printed nothing and ended 0: the first run's local wall-clock
// time was later than its own start.
TEST_F(ArccollectDataE2E, ARunAfterAChangeOfZoneOrDaylightSavingCallsItsNodes) {
  const EnvironmentForTest keepMonotonic("FAKETIME_DONT_FAKE_MONOTONIC", "1");
  struct Run {
    const char* zone;
    const char* utc;
  };
  struct Case {
    const char* what;
    Run first, second;
  };
  const Case cases[] = {
      {"02:40 CEST, then 02:10 CET", {"Europe/Berlin", "2026-10-25 00:40:00"},
       {"Europe/Berlin", "2026-10-25 01:10:00"}},
      {"10:00 in Moscow, then 08:00 in UTC", {"Europe/Moscow", "2026-11-02 07:00:00"},
       {"UTC", "2026-11-02 08:00:00"}},
  };
  // The modem and its meters run on the real clock, out of faketime's reach.
  e2e::SimProcess modem({"--fleet", "0"});
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    WriteDirectory(dir, 2);
    for (const Run& run : {c.first, c.second}) {
      const EnvironmentForTest zone("TZ", run.zone);
      e2e::Launch launch;
      launch.runner = ClockAt(run.utc);
      const auto result = e2e::Run("arccollect", Args({"--modem", modem.path()}), 60000, launch);
      EXPECT_EQ(result.exitCode, 0) << c.what << " " << run.utc << "\n" << result.err;
      const auto lines = Lines(result.out);
      EXPECT_EQ(OutcomesOf(lines, 1), std::vector<std::string>{"ok"}) << c.what << " " << run.utc;
      EXPECT_EQ(OutcomesOf(lines, 2), std::vector<std::string>{"ok"}) << c.what << " " << run.utc;
    }
  }
}

TEST_F(ArccollectDataE2E, ADamagedDatabaseEndsTheRunWithStatus2BeforeAnyCall) {
  WriteDirectory(dir, 3);
  ASSERT_EQ(e2e::Run("arccollect", Args({"--modem", "sim"})).exitCode, 0);
  const std::string path = dir + "tm517.sqlite";
  const auto size = std::filesystem::file_size(path);
  ASSERT_GT(size, 3u * 4096);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
    const std::string garbage(4096, '\x5A');
    file.write(garbage.data(), garbage.size());
  }
  std::filesystem::remove_all(dir + "arc");
  for (const auto& args :
       {Args({"--modem", "sim"}), std::vector<std::string>{"--data-dir", dir, "--status"}}) {
    const auto run = e2e::Run("arccollect", args);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("повреждена"), std::string::npos) << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "arc/1"));
}

// "attempt to write a readonly database": a member of the group could not open the nightly
// database once the collector had ended (its -shm and -wal gone, the folder not writable).
TEST_F(ArccollectDataE2E, AMemberOfTheGroupReadsTheNightlyDatabaseWhileNoCollectorRuns) {
  // CI and scripts/test run as root; running as a second user needs it.
  ASSERT_EQ(geteuid(), 0u) << "run the tests as root: this one runs arccollect as a second user";
  const group* readers = getgrnam(kReader);
  ASSERT_NE(readers, nullptr);
  // The nightly folder as the package makes it: the collector's, the group's to read, setgid.
  ASSERT_EQ(chown(dir.c_str(), 0, readers->gr_gid), 0);
  ASSERT_EQ(chmod(dir.c_str(), 02750), 0);
  const UmaskForTest serviceMask(0027);  // the service's UMask
  WriteDirectory(dir, 2);
  const auto night = e2e::Run("arccollect", Args({"--modem", "sim"}));
  ASSERT_EQ(night.exitCode, 0) << night.err;

  e2e::Launch reader;
  reader.runner = {kRunuser, "-u", kReader, "--"};
  const auto status = e2e::Run("arccollect", {"--data-dir", dir, "--status"}, 60000, reader);
  EXPECT_EQ(status.exitCode, 0) << status.err;
  EXPECT_EQ(std::count(status.out.begin(), status.out.end(), '\n'), 2) << status.out;
  const std::string reports = e2e::TempDir("arccollect-reader");
  ASSERT_EQ(chown(reports.c_str(), getpwnam(kReader)->pw_uid, readers->gr_gid), 0);
  const auto report = e2e::Run("arccollect",
                               {"--data-dir", reports, "--db", "sqlite:" + dir + "tm517.sqlite",
                                "--report", "--node", "1", "--from", "2000-01-01", "--to",
                                "2000-01-31"},
                               60000, reader);
  EXPECT_EQ(report.exitCode, 1) << report.err;  // no data in that period, and no database fault
  EXPECT_EQ(report.err.find("readonly"), std::string::npos) << report.err;
  std::filesystem::remove_all(reports);

  // The reader left nothing the collector cannot write: the next night stores as before.
  const auto next = e2e::Run("arccollect", Args({"--modem", "sim"}));
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(store::OpenStore("sqlite:" + dir + "tm517.sqlite")->fleet().size(), 2u);
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    struct stat st{};
    ASSERT_EQ(stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, readers->gr_gid) << e.path();
    EXPECT_EQ(st.st_mode & 07, 0u) << e.path() << ": nothing for others";
  }
}
