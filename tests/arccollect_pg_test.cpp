// arccollect on a PostgreSQL server that the test starts in a temporary folder: collectors
// sharing one database, and a server lost in the middle of a run.
#include <gtest/gtest.h>
#include <libpq-fe.h>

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

// A session of another program on the test's server.
class OtherSession {
 public:
  explicit OtherSession(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
    EXPECT_EQ(PQstatus(conn_), CONNECTION_OK) << PQerrorMessage(conn_);
  }
  ~OtherSession() { PQfinish(conn_); }
  void run(const std::string& sql) {
    PGresult* result = PQexec(conn_, sql.c_str());
    EXPECT_TRUE(PQresultStatus(result) == PGRES_COMMAND_OK ||
                PQresultStatus(result) == PGRES_TUPLES_OK)
        << sql << ": " << PQerrorMessage(conn_);
    PQclear(result);
  }

 private:
  PGconn* conn_;
};

int CallsStored(const std::string& url) {
  int calls = 0;
  for (const auto& s : store::OpenStore(url)->fleet()) calls += s.lastCall ? 1 : 0;
  return calls;
}

TEST(ArccollectPostgres, AServerThatBlinksLosesNoCallAndTheRunGoesOnOnceItIsBack) {
  const std::string dir = e2e::TempDir("arccollect_pg_blink");
  pgtest::PgServer& server = pgtest::SharedPgServer();
  const std::string url = server.newDatabase();
  constexpr int kNodes = 8;
  WriteDirectory(dir, kNodes);
  // Replies a little late: each call lasts some seconds, and the server goes in the first ones.
  e2e::SimProcess modem1({"--fleet", "0", "--latency", "2"});
  e2e::SimProcess modem2({"--fleet", "0", "--latency", "2"});
  e2e::Child run("arccollect", {"--data-dir", dir, "--db", url, "--modem", modem1.path(),
                                "--modem", modem2.path(), "--first-days", "2", "--retries", "0"});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  server.stop();
  std::this_thread::sleep_for(std::chrono::seconds(8));
  server.start();
  const auto done = run.wait(180000);
  EXPECT_EQ(done.exitCode, 0) << done.err;
  const auto lines = Lines(done.out);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kNodes)) << done.out;
  for (int n = 1; n <= kNodes; ++n)
    EXPECT_EQ(OutcomesOf(lines, n), std::vector<std::string>{"ok"}) << n;
  EXPECT_EQ(CallsStored(url), kNodes);
  for (int n = 1; n <= kNodes; ++n)
    EXPECT_EQ(store::OpenStore(url)->daySlots(n, {2000, 1, 1}, {2100, 1, 1}).size(), 2u) << n;
  std::filesystem::remove_all(dir);
}

TEST(ArccollectPostgres, AServerStillDownAfterTheWaitFailsTheCallsAndTheNextRunStoresThem) {
  const std::string dir = e2e::TempDir("arccollect_pg_lost");
  pgtest::PgServer& server = pgtest::SharedPgServer();
  const std::string url = server.newDatabase();
  WriteDirectory(dir, 2);
  e2e::SimProcess modem({"--fleet", "0", "--latency", "2"});
  const std::vector<std::string> args = {"--data-dir", dir, "--db", url, "--modem", modem.path(),
                                         "--first-days", "3", "--retries", "0"};
  std::vector<std::string> waitBriefly = args;
  waitBriefly.insert(waitBriefly.end(), {"--db-wait", "3"});
  e2e::Child run("arccollect", waitBriefly);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  server.stop();
  const auto lost = run.wait(120000);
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

// A lock of another session used to hold the whole program for as long as it lasted. Held
// longer than the lock wait, the stores fail, are asked again, and go in once it is gone.
TEST(ArccollectPostgres, ALockHeldByAnotherSessionStopsNoCallOnAnotherModem) {
  const std::string dir = e2e::TempDir("arccollect_pg_lock");
  const std::string url = pgtest::SharedPgServer().newDatabase();
  WriteDirectory(dir, 4);
  store::OpenStore(url);  // the database with its schema, before any call
  e2e::SimProcess modem1({"--fleet", "0", "--latency", "2"});
  e2e::SimProcess modem2({"--fleet", "0", "--latency", "3"});
  OtherSession other(url);
  e2e::Child run("arccollect", {"--data-dir", dir, "--db", url, "--modem", modem1.path(),
                                "--modem", modem2.path(), "--first-days", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  other.run("BEGIN");
  other.run("LOCK TABLE call_log IN ACCESS EXCLUSIVE MODE");
  std::this_thread::sleep_for(std::chrono::seconds(35));
  other.run("ROLLBACK");
  const auto done = run.wait(180000);
  EXPECT_EQ(done.exitCode, 0) << done.err;
  const auto lines = Lines(done.out);
  ASSERT_EQ(lines.size(), 4u) << done.out;
  for (const auto& l : lines) {
    EXPECT_EQ(l.outcome, "ok") << l.node;
    EXPECT_LT(l.seconds, 10.0) << l.node;  // a call lasts what it lasts, whatever the store waits
  }
  EXPECT_EQ(CallsStored(url), 4);
  std::filesystem::remove_all(dir);
}

// Every node used to be dialled (real calls, paid) before each ended db-error.
TEST(ArccollectPostgres, ARoleThatMayOnlyReadEndsTheRunBeforeAnyCall) {
  const std::string dir = e2e::TempDir("arccollect_pg_reader");
  const std::string url = pgtest::SharedPgServer().newDatabase();
  WriteDirectory(dir, 2);
  store::OpenStore(url);  // the database with its schema, before any call
  {
    OtherSession admin(url);
    admin.run("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'reader') THEN "
              "CREATE ROLE reader LOGIN; END IF; END $$");
    admin.run("GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader");
  }
  std::string readerUrl = url;
  readerUrl.replace(readerUrl.find("postgres@"), 9, "reader@");
  e2e::SimProcess modem({"--fleet", "0"});
  const auto run =
      e2e::Run("arccollect", {"--data-dir", dir, "--db", readerUrl, "--modem", modem.path()});
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("Запись в базу данных невозможна"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "arc/1"));
  std::filesystem::remove_all(dir);
}
