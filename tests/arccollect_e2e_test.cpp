// arccollect end to end: the program against tm517sim fleets on pseudo-terminals, with the
// collection database in SQLite, as cron or a timer runs it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "store/store.h"
#include "tests/arccollect_support.h"
#include "tests/e2e_support.h"

extern char** environ;

namespace {

using arccollect_test::LineOf;
using arccollect_test::Lines;
using arccollect_test::OutcomesOf;
using arccollect_test::Phone;
using arccollect_test::WriteDirectory;

std::optional<store::NodeStatus> StatusOf(const std::string& url, int node) {
  for (const auto& s : store::OpenStore(url)->fleet())
    if (s.node == node) return s;
  return std::nullopt;
}

class ArccollectE2E : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::vector<std::string> Args(std::vector<std::string> more) {
    std::vector<std::string> args = {"--data-dir", dir, "--retry-wait", "1", "--dial-wait", "5"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  std::string dir = e2e::TempDir("arccollect");
  std::string url = "sqlite:" + dir + "tm517.sqlite";
};

}  // namespace

TEST_F(ArccollectE2E, CollectsAFleetOverTwoModemsRetriesABusyNodeAndShowsTheFleet) {
  WriteDirectory(dir, 5);
  e2e::SimProcess modem1({"--fleet", "0", "--busy", Phone(4)});
  e2e::SimProcess modem2({"--fleet", "0", "--busy", Phone(4)});
  const auto run = e2e::Run("arccollect", Args({"--modem", modem1.path(), "--modem",
                                                modem2.path(), "--retries", "1"}));
  EXPECT_EQ(run.exitCode, 4) << run.err;
  const auto lines = Lines(run.out);
  for (int n : {1, 2, 3, 5}) {
    EXPECT_EQ(OutcomesOf(lines, n), std::vector<std::string>{"ok"}) << n;
    EXPECT_TRUE(std::filesystem::is_directory(dir + "arc/" + std::to_string(n) + "/graf")) << n;
  }
  EXPECT_EQ(OutcomesOf(lines, 4), (std::vector<std::string>{"busy", "busy"}));
  EXPECT_FALSE(std::filesystem::exists(dir + "arc/4"));
  EXPECT_EQ(LineOf(lines, 1).name, "Узел 1");
  EXPECT_EQ(LineOf(lines, 1).records, 1 + 31 * 64 + 1088);
  // The failure's text is the sixth field, so that the nightly journal shows why.
  EXPECT_EQ(LineOf(lines, 1).error, "");
  EXPECT_EQ(LineOf(lines, 4).error, "BUSY");

  // The same run again reads yesterday's and today's slots alone, and only the nodes asked for.
  const auto again = e2e::Run("arccollect", Args({"--modem", modem1.path(), "--only", "2,3"}));
  EXPECT_EQ(again.exitCode, 0) << again.err;
  const auto second = Lines(again.out);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(LineOf(second, 2).records, 1 + 2 * 64);

  const auto status = e2e::Run("arccollect", {"--data-dir", dir, "--status"});
  EXPECT_EQ(status.exitCode, 0) << status.err;
  const auto fleet = store::OpenStore(url)->fleet();
  ASSERT_EQ(fleet.size(), 5u);
  EXPECT_EQ(fleet[3].lastOutcome, store::Outcome::Busy);
  EXPECT_FALSE(fleet[3].lastOk);
  EXPECT_TRUE(fleet[0].newestHour);
  EXPECT_NE(status.out.find("4\tУзел 4\t-\t-\tbusy\t-\t-\t-\n"), std::string::npos)
      << status.out;
}

TEST_F(ArccollectE2E, HostileNamesNeverFormAPathAndFiveHundredNodesEachGetTheirLine) {
  const std::string longName(200, 'x');
  WriteDirectory(dir, 500,
                 {{1, "../../etc/Узел"}, {2, std::string("Табуляция\tи\x01управляющие")},
                  {3, longName}, {4, ".."}});
  std::string busy;
  for (int n = 5; n <= 500; ++n) busy += (busy.empty() ? "" : ",") + Phone(n);
  e2e::SimProcess modem({"--fleet", "0", "--busy", busy});
  const auto run = e2e::Run("arccollect", Args({"--modem", modem.path(), "--retries", "0",
                                                "--first-days", "1"}),
                            300000);
  EXPECT_EQ(run.exitCode, 4) << run.err;
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(LineOf(lines, 1).name, "../../etc/Узел");
  EXPECT_EQ(LineOf(lines, 2).name, "Табуляция?и?управляющие");
  EXPECT_EQ(LineOf(lines, 3).name, longName);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(OutcomesOf(lines, n), std::vector<std::string>{"ok"});
  // Only the folders of the node numbers, under arc/.
  std::vector<std::string> made;
  for (const auto& e : std::filesystem::directory_iterator(dir + "arc"))
    made.push_back(e.path().filename().string());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"1", "2", "3", "4", "dop", "graf"}));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir).parent_path().parent_path() /
                                       "etc"));
}

TEST_F(ArccollectE2E, APortThatDoesNotExistFailsItsNodeAloneAndEachCallHasItsTrace) {
  WriteDirectory(dir, 2, {}, "port_2=/dev/tm517-no-such-port\r\n");
  e2e::SimProcess modem({"--fleet", "0"});
  const std::string traces = dir + "traces";
  const auto run = e2e::Run("arccollect", Args({"--modem", modem.path(), "--trace", traces}));
  EXPECT_EQ(run.exitCode, 4) << run.err;
  const auto lines = Lines(run.out);
  EXPECT_EQ(OutcomesOf(lines, 1), std::vector<std::string>{"ok"});
  EXPECT_EQ(OutcomesOf(lines, 2), std::vector<std::string>{"port-error"});
  EXPECT_NE(LineOf(lines, 2).error.find("/dev/tm517-no-such-port"), std::string::npos)
      << LineOf(lines, 2).error;
  std::map<std::string, std::string> traced;  // node -> trace text
  for (const auto& e : std::filesystem::directory_iterator(traces)) {
    std::ifstream in(e.path());
    traced[e.path().filename().string().substr(0, 2)] =
        std::string(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(traced.size(), 2u);
  EXPECT_NE(traced["1_"].find(" open " + modem.path()), std::string::npos) << traced["1_"];
  EXPECT_NE(traced["1_"].find(" close "), std::string::npos);
  EXPECT_NE(traced["2_"].find(" error /dev/tm517-no-such-port"), std::string::npos)
      << traced["2_"];
}

TEST_F(ArccollectE2E, ADatabaseThatCannotBeOpenedEndsTheRunBeforeAnyCallAndHidesThePassword) {
  WriteDirectory(dir, 1);
  e2e::SimProcess modem({"--fleet", "0"});
  struct Case {
    const char* name;
    std::string db;
    const char* said;
  };
  const Case cases[] = {
      {"a SQLite file in a folder that does not exist", "sqlite:" + dir + "none/x.sqlite",
       "x.sqlite: файл не открывается: нет папки или нет прав на неё (unable to open"},
      {"a PostgreSQL server nobody runs", "postgresql://collector:s3cr3t@127.0.0.1:1/tm517",
       "collector:***@127.0.0.1:1/tm517: сервер не принимает соединений: не запущен или не "
       "слушает этот адрес (connection to server at \"127.0.0.1\", port 1 failed: Connection "
       "refused Is the server"},
  };
  for (const auto& c : cases) {
    const auto run = e2e::Run("arccollect", Args({"--modem", modem.path(), "--db", c.db}));
    EXPECT_EQ(run.exitCode, 2) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_NE(run.err.rfind("arccollect: ", 0), std::string::npos) << c.name << run.err;
    EXPECT_EQ(run.err.find("s3cr3t"), std::string::npos) << c.name << run.err;
    // One line, in the operator's words, the driver's own after them.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << c.name << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "arc/1"));
}

TEST_F(ArccollectE2E, TheReadersNeverMakeADatabaseAndSayWhichOneIsMissing) {
  const std::string typo = "sqlite:" + dir + "tm517.sqlit";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--data-dir", dir, "--status"}, url},
      {{"--data-dir", dir, "--status", "--db", typo}, typo},
      {{"--data-dir", dir, "--report", "--node", "1", "--from", "2026-01-01", "--to", "2026-01-02"},
       url},
      {{"--data-dir=" + dir, "--report", "--node=1", "--from=2026-01-01", "--to=2026-01-02",
        "--db=" + typo},
       typo},
  };
  for (const auto& [args, db] : cases) {
    const auto run = e2e::Run("arccollect", args);
    EXPECT_EQ(run.exitCode, 2) << args[1];
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "arccollect: База данных " + db + ": файл не найден\n");
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    ADD_FAILURE() << "made " << entry.path();
}

TEST_F(ArccollectE2E, AnOptionOfTheReportsWithoutReportSaysSo) {
  const auto run = e2e::Run("arccollect", {"--node", "2", "--from", "2026-01-01"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err,
            "arccollect: параметр --node - только вместе с --report (справка: arccollect --help)\n");
}

TEST_F(ArccollectE2E, AKilledCollectorLeavesNoPartOfItsCallAndTheNextRunStoresItOnce) {
  WriteDirectory(dir, 1);
  // A timed line: the read takes some seconds, so the kill lands in its middle.
  e2e::SimProcess modem({"--fleet", "0", "--baud", "38400"});
  std::vector<std::string> all = Args({"--modem", modem.path(), "--first-days", "3"});
  all.insert(all.begin(), e2e::BinPath("arccollect"));
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const auto killed = StatusOf(url, 1);
  EXPECT_FALSE(killed && killed->lastCall);
  EXPECT_TRUE(store::OpenStore(url)->daySlots(1, {2000, 1, 1}, {2100, 1, 1}).empty());

  const auto run =
      e2e::Run("arccollect", Args({"--modem", modem.path(), "--first-days", "3"}), 120000);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(OutcomesOf(Lines(run.out), 1), std::vector<std::string>{"ok"});
  EXPECT_EQ(store::OpenStore(url)->daySlots(1, {2000, 1, 1}, {2100, 1, 1}).size(), 3u);
  EXPECT_EQ(StatusOf(url, 1)->lastOutcome, store::Outcome::Ok);
}

TEST_F(ArccollectE2E, AReportThatCannotBeWrittenIsNamedAndTheRunDoesNotEndZero) {
  WriteDirectory(dir, 2);
  e2e::SimProcess modem({"--fleet", "0"});
  std::filesystem::create_directories(dir + "arc/2");
  std::ofstream(dir + "arc/2/graf") << "a file where the folder goes";
  const auto run = e2e::Run("arccollect", Args({"--modem", modem.path(), "--first-days", "1"}));
  EXPECT_EQ(run.exitCode, 4) << run.err;
  const auto lines = Lines(run.out);
  // The data is in the database: the call stays ok.
  EXPECT_EQ(OutcomesOf(lines, 1), std::vector<std::string>{"ok"});
  EXPECT_EQ(OutcomesOf(lines, 2), std::vector<std::string>{"ok"});
  EXPECT_EQ(StatusOf(url, 2)->lastOutcome, store::Outcome::Ok);
  EXPECT_NE(run.err.find("arccollect: узел 2: отчёты не записаны"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(dir + "arc/2/graf"), std::string::npos) << run.err;
}

TEST_F(ArccollectE2E, TheNextRunRemovesTheTemporaryFilesOfAKilledWriter) {
  WriteDirectory(dir, 1);
  e2e::SimProcess modem({"--fleet", "0"});
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  int status = 0;
  waitpid(ended, &status, 0);
  const std::string dead = ".tm517-" + std::to_string(ended) + "-0";
  const std::string alive = ".tm517-" + std::to_string(getpid()) + "-0";
  for (const char* folder : {"arc/", "arc/graf/", "arc/1/", "arc/1/dop/"}) {
    std::filesystem::create_directories(dir + folder);
    std::ofstream(dir + folder + dead) << "half a report";
  }
  std::ofstream(dir + "arc/1/" + alive) << "a report being written";
  const auto run = e2e::Run("arccollect", Args({"--modem", modem.path(), "--first-days", "1"}));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  for (const char* folder : {"arc/", "arc/graf/", "arc/1/", "arc/1/dop/"})
    EXPECT_FALSE(std::filesystem::exists(dir + folder + dead)) << folder;
  EXPECT_TRUE(std::filesystem::exists(dir + "arc/1/" + alive));
}

TEST_F(ArccollectE2E, StatusShowsTheChosenNodesAndRefusesTheOptionsOfACall) {
  WriteDirectory(dir, 3);
  e2e::SimProcess modem({"--fleet", "0"});
  ASSERT_EQ(e2e::Run("arccollect", Args({"--modem", modem.path(), "--first-days", "1"})).exitCode,
            0);
  const auto chosen = e2e::Run("arccollect", {"--data-dir", dir, "--status", "--only", "3,1"});
  EXPECT_EQ(chosen.exitCode, 0) << chosen.err;
  EXPECT_EQ(chosen.out.rfind("3\tУзел 3\t", 0), 0u) << chosen.out;
  EXPECT_NE(chosen.out.find("\n1\tУзел 1\t"), std::string::npos) << chosen.out;
  EXPECT_EQ(chosen.out.find("Узел 2"), std::string::npos) << chosen.out;
  struct Case {
    std::vector<std::string> args;
    const char* said;
  };
  const Case cases[] = {
      {{"--only", "9"}, "arccollect: узла 9 нет в базе\n"},
      {{"--modem", modem.path()},
       "arccollect: --status не звонит узлам: «--modem» с ним не задаётся"},
      {{"--retries", "1"}, "«--retries»"},
      {{"--trace", dir}, "«--trace»"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--data-dir", dir, "--status"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = e2e::Run("arccollect", args);
    EXPECT_EQ(run.exitCode, 2) << c.said;
    EXPECT_EQ(run.out, "") << c.said;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  }
}

TEST_F(ArccollectE2E, ADeadModemAndOneLostInTheRunLeaveTheirNodesToTheOthers) {
  WriteDirectory(dir, 10);
  e2e::SimProcess good({"--fleet", "0"});
  // A timed line, so that its adapter is pulled out in the middle of a call.
  e2e::SimProcess lost({"--fleet", "0", "--baud", "38400", "--close-after-ms", "3000"});
  const std::string dead = "/dev/tm517-no-such-modem";
  const auto run = e2e::Run(
      "arccollect",
      Args({"--modem", dead, "--modem", lost.path(), "--modem", good.path(), "--first-days", "2"}),
      180000);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 10u) << run.out;
  for (int n = 1; n <= 10; ++n) EXPECT_EQ(OutcomesOf(lines, n), std::vector<std::string>{"ok"}) << n;
  // Each modem that went out is named once, with the reason.
  const auto said = [&run](const std::string& text) {
    std::size_t count = 0;
    for (auto at = run.err.find(text); at != std::string::npos; at = run.err.find(text, at + 1))
      ++count;
    return count;
  };
  EXPECT_EQ(said("модем " + dead + " выведен из работы"), 1u) << run.err;
  EXPECT_EQ(said("модем " + lost.path() + " выведен из работы"), 1u) << run.err;
}

TEST_F(ArccollectE2E, NoWorkingModemEndsTheRunBeforeAnyCall) {
  WriteDirectory(dir, 2);
  const auto run = e2e::Run("arccollect", Args({"--modem", "/dev/tm517-no-such-modem"}));
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("ни один модем не работает"), std::string::npos) << run.err;
  EXPECT_TRUE(store::OpenStore(url)->fleet().empty());
}

// Every node used to be dialled (real calls, paid) before each ended db-error.
TEST_F(ArccollectE2E, ADatabaseThatCannotBeWrittenEndsTheRunBeforeAnyCall) {
  WriteDirectory(dir, 2);
  e2e::SimProcess modem({"--fleet", "0"});
  store::OpenStore(url);  // the database with its schema, before any call
  // The file is another user's: this one may read it, and make files in the folder.
  std::filesystem::permissions(dir, std::filesystem::perms::all);
  std::filesystem::permissions(dir + "tm517.sqlite",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_read |
                                   std::filesystem::perms::others_read);
  e2e::Launch asAnotherUser;
  asAnotherUser.user = 65534;  // nobody
  const auto run = e2e::Run("arccollect", Args({"--modem", modem.path()}), 60000, asAnotherUser);
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("Запись в базу данных невозможна"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "arc/1"));
}

TEST_F(ArccollectE2E, TwoCollectorsOnOneSqliteFileCallEveryNodeOnce) {
  constexpr int kNodes = 8;
  WriteDirectory(dir, kNodes);
  e2e::SimProcess modem1({"--fleet", "0"}), modem2({"--fleet", "0"});
  store::OpenStore(url);  // the database with its schema, before any call
  e2e::Child first("arccollect", Args({"--modem", modem1.path(), "--first-days", "2"}));
  e2e::Child second("arccollect", Args({"--modem", modem2.path(), "--first-days", "2"}));
  const auto one = first.wait(120000), two = second.wait(120000);
  EXPECT_EQ(one.exitCode, 0) << one.err;
  EXPECT_EQ(two.exitCode, 0) << two.err;
  const auto lines = Lines(one.out + two.out);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kNodes)) << one.out << two.out;
  for (int n = 1; n <= kNodes; ++n)
    EXPECT_EQ(OutcomesOf(lines, n), std::vector<std::string>{"ok"}) << n;
  EXPECT_FALSE(Lines(one.out).empty());
  EXPECT_FALSE(Lines(two.out).empty());
}

// A store used to hold the whole program while another writer had the file.
TEST_F(ArccollectE2E, AnotherWriterHoldingTheFileStopsNoCallOnAnotherModem) {
  WriteDirectory(dir, 4);
  store::OpenStore(url);  // the database with its schema, before any call
  e2e::SimProcess modem1({"--fleet", "0", "--baud", "115200"});
  e2e::SimProcess modem2({"--fleet", "0", "--baud", "115200", "--latency", "3"});
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir + "tm517.sqlite").c_str(), &other), SQLITE_OK);
  e2e::Child run("arccollect",
                 Args({"--modem", modem1.path(), "--modem", modem2.path(), "--first-days", "1"}));
  // The first two calls are under way; the other writer holds the file for 8 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::this_thread::sleep_for(std::chrono::seconds(8));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  const auto done = run.wait(120000);
  EXPECT_EQ(done.exitCode, 0) << done.err;
  const auto lines = Lines(done.out);
  ASSERT_EQ(lines.size(), 4u) << done.out;
  for (const auto& l : lines) {
    EXPECT_EQ(l.outcome, "ok") << l.node;
    EXPECT_LT(l.seconds, 6.0) << l.node;  // a call lasts what it lasts, whatever the store waits
  }
}
