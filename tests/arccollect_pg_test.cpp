// arccollect on a PostgreSQL server that the test starts in a temporary folder: collectors
// sharing one database, and a server lost in the middle of a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "store/store.h"
#include "tests/arccollect_support.h"
#include "tests/e2e_support.h"
#include "tests/pg_server.h"

using arccollect_test::Lines;
using arccollect_test::OutcomesOf;
using arccollect_test::WriteDirectory;

TEST(ArccollectPostgres, TwoCollectorsAtOnceReadEveryNodeExactlyOnce) {
  const std::string dir = e2e::TempDir("arccollect_pg");
  const std::string url = pgtest::SharedPgServer().newDatabase();
  constexpr int kNodes = 8;
  WriteDirectory(dir, kNodes);
  e2e::SimProcess modem1({"--fleet", "0"}), modem2({"--fleet", "0"});
  e2e::Outcome runs[2];
  const auto collect = [&](int i, const std::string& modem) {
    runs[i] = e2e::Run("arccollect", {"--data-dir", dir, "--db", url, "--modem", modem,
                                      "--first-days", "2"});
  };
  std::thread first(collect, 0, modem1.path()), second(collect, 1, modem2.path());
  first.join();
  second.join();

  const auto lines = Lines(runs[0].out + runs[1].out);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kNodes)) << runs[0].out << runs[1].out;
  for (int n = 1; n <= kNodes; ++n)
    EXPECT_EQ(OutcomesOf(lines, n), std::vector<std::string>{"ok"}) << n;
  // Both took part: neither waited for the other to finish.
  EXPECT_FALSE(Lines(runs[0].out).empty());
  EXPECT_FALSE(Lines(runs[1].out).empty());
  EXPECT_EQ(runs[0].exitCode, 0) << runs[0].err;
  EXPECT_EQ(runs[1].exitCode, 0) << runs[1].err;
  const auto fleet = store::OpenStore(url)->fleet();
  ASSERT_EQ(fleet.size(), static_cast<std::size_t>(kNodes));
  for (const auto& s : fleet) EXPECT_EQ(s.lastOutcome, store::Outcome::Ok) << s.node;
  std::filesystem::remove_all(dir);
}

TEST(ArccollectPostgres, AServerLostInTheRunLeavesTheReportsAndTheNextRunStoresTheCall) {
  const std::string dir = e2e::TempDir("arccollect_pg_lost");
  pgtest::PgServer& server = pgtest::SharedPgServer();
  const std::string url = server.newDatabase();
  WriteDirectory(dir, 2);
  // A timed line: the first call lasts some seconds, and the server goes in its middle.
  e2e::SimProcess modem({"--fleet", "0", "--baud", "38400"});
  const std::vector<std::string> args = {"--data-dir", dir, "--db", url, "--modem", modem.path(),
                                         "--first-days", "3", "--retries", "0"};
  e2e::Outcome lost;
  std::thread run([&] { lost = e2e::Run("arccollect", args); });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  server.stop();
  run.join();
  server.start();

  EXPECT_EQ(lost.exitCode, 4) << lost.err;
  const auto lines = Lines(lost.out);
  EXPECT_EQ(OutcomesOf(lines, 1), std::vector<std::string>{"db-error"}) << lost.out;
  EXPECT_EQ(OutcomesOf(lines, 2), std::vector<std::string>{"db-error"}) << lost.out;
  // What was read is on disk.
  EXPECT_TRUE(std::filesystem::is_directory(dir + "arc/1/dop"));
  EXPECT_TRUE(store::OpenStore(url)->daySlots(1, {2000, 1, 1}, {2100, 1, 1}).empty());

  const auto next = e2e::Run("arccollect", args);
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(store::OpenStore(url)->daySlots(1, {2000, 1, 1}, {2100, 1, 1}).size(), 3u);
  std::filesystem::remove_all(dir);
}
