// arccollect --listen end to end: modems that call in over loopback TCP (a relay of the test in
// front of tm517sim's TCP port), the real listener, and the collection database in SQLite.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "tests/arccollect_support.h"
#include "tests/call_in_modem.h"
#include "tests/e2e_support.h"
#include "tests/pg_server.h"

namespace {

using arccollect_test::TabFields;
using arccollect_test::WriteDirectory;

constexpr const char* kMeterNow = "2026-11-20T12:00";
constexpr int kLineWaitMs = 60000;
// Every node of a fleet calling in at once read, on a busy machine or in a sanitized build.
constexpr int kFleetWaitMs = 180000;

// One printed line of the listener: a call's six fields and the peer.
struct ListenLine {
  int node = 0;
  std::string outcome;
  int records = 0;
  std::string peer;
};

std::vector<ListenLine> ListenLines(const std::string& out) {
  std::vector<ListenLine> lines;
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    const std::vector<std::string> f = TabFields(text);
    EXPECT_EQ(f.size(), 7u) << text;
    if (f.size() == 7) lines.push_back({std::stoi(f[0]), f[2], std::stoi(f[3]), f[6]});
  }
  return lines;
}

// The rows of a query, each its columns joined by "|" (NULL as "-").
std::vector<std::string> Rows(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << file;
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const auto* text = sqlite3_column_text(st, i);
      row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "-");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// A node's simulated meter on a TCP port of its own, seeded from the node's number.
struct Meter {
  explicit Meter(int node, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--listen", "tcp:127.0.0.1:" + std::to_string(port),
                                     "--seed", std::to_string(node), "--memory-now", kMeterNow};
    args.insert(args.end(), more.begin(), more.end());
    sim = std::make_unique<e2e::SimProcess>(args);
  }
  int port = e2e::FreePort();
  std::unique_ptr<e2e::SimProcess> sim;
};

e2e::CallInOptions FirstLine(std::string line) {
  e2e::CallInOptions o;
  o.firstLine = std::move(line);
  return o;
}

e2e::CallInOptions KeepAlive(int ms, std::string text) {
  e2e::CallInOptions o;
  o.keepAliveMs = ms;
  o.keepAliveText = std::move(text);
  return o;
}

e2e::CallInOptions VanishAfter(std::size_t bytes) {
  e2e::CallInOptions o;
  o.vanishAfter = bytes;
  return o;
}

// Modem n calls from a loopback address of its own, as modems of the field call from theirs: a
// fleet from one address would meet the limit of connections identifying from one peer.
e2e::CallInOptions FromOwnAddress(int n) {
  e2e::CallInOptions o;
  o.source = "127.0.1." + std::to_string(n);
  return o;
}

std::string Ids(int nodes) {
  std::string keys;
  for (int n = 1; n <= nodes; ++n)
    keys += "id_" + std::to_string(n) + "=modem-" + std::to_string(n) + "\r\n";
  return keys;
}

class ListenE2E : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::unique_ptr<e2e::Child> StartListener(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--listen", "127.0.0.1:" + std::to_string(port),
                                     "--data-dir", dir};
    args.insert(args.end(), more.begin(), more.end());
    return std::make_unique<e2e::Child>("arccollect", args);
  }
  std::unique_ptr<e2e::CallInModem> Modem(int node, const Meter& meter, e2e::CallInOptions o = {}) {
    if (o.firstLine.empty()) o.firstLine = "modem-" + std::to_string(node) + "\r\n";
    return std::make_unique<e2e::CallInModem>(port, meter.port, o);
  }
  std::string database() const { return dir + "tm517.sqlite"; }

  std::string dir = e2e::TempDir("arccollect_listen");
  int port = e2e::FreePort();
};

const char* const kViews[] = {
    "SELECT node, date, reading1, reading2, hours1, hours2 FROM daily ORDER BY 1, 2",
    "SELECT node, time, reading1, reading2 FROM hourly ORDER BY 1, 2",
    "SELECT node, month, reading1, reading2 FROM monthly ORDER BY 1, 2"};

TEST_F(ListenE2E, FiftyModemsCallingInAtOnceAreEachReadOnceAsADirectReadReadsThem) {
  constexpr int kNodes = 50;
  WriteDirectory(dir, kNodes, {}, Ids(kNodes));
  std::vector<std::unique_ptr<Meter>> meters;
  for (int n = 1; n <= kNodes; ++n) meters.push_back(std::make_unique<Meter>(n));
  auto listener = StartListener();
  std::vector<std::unique_ptr<e2e::CallInModem>> modems;
  for (int n = 1; n <= kNodes; ++n)
    modems.push_back(Modem(n, *meters[n - 1], FromOwnAddress(n)));
  const Meter unknown(kNodes + 1);  // the meter behind a modem the directory does not know
  auto stranger = Modem(0, unknown, FirstLine("  stranger \n"));
  EXPECT_TRUE(stranger->waitClosed(kLineWaitMs));
  for (int n = 1; n <= kNodes; ++n)
    ASSERT_TRUE(listener->waitFor(std::to_string(n) + "\tУзел " + std::to_string(n) + "\tok",
                                  kFleetWaitMs));
  // Kept open; the same modem again within the re-read time replaces its idle connection and
  // is not read again.
  auto again = Modem(1, *meters[0], FromOwnAddress(1));
  EXPECT_TRUE(modems[0]->waitClosed(kLineWaitMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(again->closedByListener());
  EXPECT_FALSE(modems[1]->closedByListener());
  const auto connected = e2e::Run("arccollect", {"--data-dir", dir, "--status"});
  std::istringstream status(connected.out);
  int shown = 0;
  for (std::string line; std::getline(status, line); ++shown)  // the peer in the last field
    EXPECT_EQ(line.substr(line.rfind('\t') + 1).rfind("127.0.1.", 0), 0u) << line;
  EXPECT_EQ(shown, kNodes);
  listener->signal(SIGTERM);
  const e2e::Outcome out = listener->wait();
  EXPECT_EQ(out.exitCode, 0) << out.err;
  const auto lines = ListenLines(out.out);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kNodes)) << out.out;
  std::set<int> readNodes;
  for (const auto& line : lines) {
    EXPECT_EQ(line.outcome, "ok");
    EXPECT_GT(line.records, 31 * 24);
    EXPECT_EQ(line.peer.rfind("127.0.1." + std::to_string(line.node) + ":", 0), 0u) << line.peer;
    readNodes.insert(line.node);
  }
  EXPECT_EQ(readNodes.size(), static_cast<std::size_t>(kNodes));
  std::map<std::string, std::string> arrivals = {{"stranger", "127.0.0.1|stranger|1|-"}};
  for (int n = 1; n <= kNodes; ++n) {
    const std::string id = "modem-" + std::to_string(n);
    arrivals[id] = "127.0.1." + std::to_string(n) + "|" + id + "|" + (n == 1 ? "2" : "1") + "|" +
                   std::to_string(n);
  }
  std::vector<std::string> byId;
  for (const auto& [id, row] : arrivals) byId.push_back(row);
  EXPECT_EQ(Rows(database(), "SELECT peer, id, count, node FROM arrivals ORDER BY id"), byId);
  modems.clear();
  again.reset();
  const auto after = e2e::Run("arccollect", {"--data-dir", dir, "--status"});
  EXPECT_EQ(after.out.find("\t127.0.1."), std::string::npos) << after.out;

  // The same meters read through their own ports.
  const std::string direct = e2e::TempDir("arccollect_direct");
  std::string ports;
  for (int n = 1; n <= kNodes; ++n)
    ports += "port_" + std::to_string(n) + "=tcp:127.0.0.1:" +
             std::to_string(meters[n - 1]->port) + "\r\n";
  WriteDirectory(direct, kNodes, {}, ports);
  const e2e::Outcome read = e2e::Run("arccollect", {"--data-dir", direct}, kFleetWaitMs);
  EXPECT_EQ(read.exitCode, 0) << read.out << read.err;
  for (const char* view : kViews)
    EXPECT_EQ(Rows(database(), view), Rows(direct + "tm517.sqlite", view)) << view;
  std::filesystem::remove_all(direct);
}

TEST_F(ListenE2E, KeepAliveTextsAndAModemThatVanishesMidReadLeaveEveryReadWhole) {
  WriteDirectory(dir, 2, {}, Ids(2));
  Meter chatty(1, {"--baud", "57600"}), lost(2, {"--baud", "57600"});
  auto listener = StartListener({"--close-after-read"});
  auto talker = Modem(1, chatty, KeepAlive(300, "ALIVE\r\n"));
  {
    // A second connection of the node while its read is under way is closed at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const Meter spare(1);
    auto intruder = Modem(1, spare);
    EXPECT_TRUE(intruder->waitClosed(5000));
  }
  {
    auto vanishing = Modem(2, lost, VanishAfter(3000));
    ASSERT_TRUE(listener->waitFor("2\tУзел 2\t", kLineWaitMs));
  }
  auto back = Modem(2, lost);
  ASSERT_TRUE(listener->waitFor("2\tУзел 2\tok", kLineWaitMs));
  ASSERT_TRUE(listener->waitFor("1\tУзел 1\tok", kLineWaitMs));
  EXPECT_TRUE(talker->waitClosed(kLineWaitMs));  // closed after the read
  listener->signal(SIGTERM);
  const e2e::Outcome out = listener->wait();
  EXPECT_EQ(out.exitCode, 0) << out.err;
  const auto lines = ListenLines(out.out);
  ASSERT_EQ(lines.size(), 3u) << out.out;
  EXPECT_NE(lines[0].outcome, "ok");  // the vanished one's read
  EXPECT_EQ(lines[1].records, lines[2].records);
  EXPECT_EQ(Rows(database(), "SELECT node, outcome FROM calls ORDER BY node, finished"),
            (std::vector<std::string>{"1|ok", "2|" + lines[0].outcome, "2|ok"}));
  const auto days = Rows(database(), "SELECT count(*) FROM daily GROUP BY node ORDER BY node");
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0], days[1]);
}

TEST_F(ListenE2E, SigtermMidReadStoresNothingAndEndsWithZero) {
  WriteDirectory(dir, 1, {}, Ids(1));
  Meter slow(1, {"--baud", "9600"});
  auto listener = StartListener();
  auto modem = Modem(1, slow);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  listener->signal(SIGTERM);
  const e2e::Outcome out = listener->wait();
  EXPECT_EQ(out.exitCode, 0) << out.err;
  EXPECT_EQ(out.out, "");
  EXPECT_TRUE(modem->waitClosed(kLineWaitMs));
  EXPECT_EQ(Rows(database(), "SELECT count(*) FROM calls"), std::vector<std::string>{"0"});
  EXPECT_EQ(Rows(database(), "SELECT count(*) FROM hourly"), std::vector<std::string>{"0"});
}

TEST_F(ListenE2E, UnderSocketActivationTheFirstModemStartsTheListenerAndIsRead) {
  WriteDirectory(dir, 1, {}, Ids(1));
  Meter meter(1);
  e2e::Launch activation;
  activation.runner = {"/usr/bin/systemd-socket-activate", "-l", "127.0.0.1:" + std::to_string(port)};
  e2e::Child listener("arccollect", {"--listen", "systemd", "--data-dir", dir}, activation);
  auto modem = Modem(1, meter);
  ASSERT_TRUE(listener.waitFor("1\tУзел 1\tok", kLineWaitMs));
  listener.signal(SIGTERM);
  const e2e::Outcome out = listener.wait();
  EXPECT_EQ(out.exitCode, 0) << out.out << out.err;
}

TEST_F(ListenE2E, APeerOutsideTheAllowedNetworksIsClosedAtAcceptAndLeavesNoTrace) {
  WriteDirectory(dir, 1, {}, Ids(1));
  Meter meter(1);
  auto listener = StartListener({"--allow", "10.0.0.0/8", "--allow", "::2/128"});
  auto modem = Modem(1, meter);
  EXPECT_TRUE(modem->waitClosed(kLineWaitMs));
  listener->signal(SIGTERM);
  const e2e::Outcome out = listener->wait();
  EXPECT_EQ(out.exitCode, 0) << out.err;
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(Rows(database(), "SELECT count(*) FROM arrivals"), std::vector<std::string>{"0"});
}

TEST_F(ListenE2E, RefusesADirectoryThatGivesTwoNodesOneIdentificationAndBadOptions) {
  struct Case {
    std::string ids;
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {"id_1=modem-1\r\nid_3=modem-1\r\n", {}, "узлы 1 и 3: одна идентификация «modem-1»"},
      {"", {}, "ни у одного узла нет идентификации модема (id_N)"},
      {Ids(1), {"--allow", "10.0.0.0/33"}, "--allow: «10.0.0.0/33» не сеть"},
      {Ids(1), {"--keep-open", "--close-after-read"}, "вместе не задаются"},
      {Ids(1), {"--modem", "sim"}, "параметр --modem не задаётся с --listen"},
      {Ids(1), {"--listen", "systemd"}, "--listen systemd: systemd не передал сокет"},
      {Ids(1), {"--timeout", "0"}, "--timeout: ожидается число миллисекунд от 1 до 600000"},
  };
  for (const Case& c : cases) {
    WriteDirectory(dir, 3, {}, c.ids);
    std::vector<std::string> args = {"--listen", "127.0.0.1:" + std::to_string(port),
                                     "--data-dir", dir};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const e2e::Outcome out = e2e::Run("arccollect", args, 10000);
    EXPECT_EQ(out.exitCode, 2) << c.message;
    EXPECT_NE(out.err.find(c.message), std::string::npos) << out.err;
  }
}

// A connection from a loopback address of its own choosing (127.0.0.0/8 is all loopback).
int ConnectFrom(const std::string& from, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &a.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the other side has closed the connection, waiting up to timeoutMs for it.
bool ClosedByPeer(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  char buffer[256];
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (poll(&p, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return false;
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return true;
  }
}

// The first column of the first row of a query, as a number (0 when it fails).
int PgNumber(const std::string& url, const char* sql) {
  PGconn* db = PQconnectdb(url.c_str());
  PGresult* result = PQexec(db, sql);
  const int n = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1
                    ? std::atoi(PQgetvalue(result, 0, 0))
                    : 0;
  PQclear(result);
  PQfinish(db);
  return n;
}

// The sockets that listen on 127.0.0.1:port, as the kernel lists them: of each, the connections
// in its accept queue, not yet taken by the listener.
std::vector<int> AcceptQueues(int port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::istringstream table(e2e::ReadFile("/proc/net/tcp"));
  std::vector<int> queues;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, address, remote, state, queued;
    fields >> slot >> address >> remote >> state >> queued;  // queued: "tx:rx" in hex
    if (address == local && state == "0A")
      queues.push_back(std::stoi(queued.substr(queued.find(':') + 1), nullptr, 16));
  }
  return queues;
}

int ListeningSockets(int port) { return static_cast<int>(AcceptQueues(port).size()); }

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return done();
}

TEST_F(ListenE2E, BadInputIsClosedWithinItsLimitsAndTheKnownModemsStillGetIn) {
  WriteDirectory(dir, 1, {}, Ids(1));
  Meter meter(1);
  constexpr int kIdWaitMs = 5000;
  auto listener = StartListener({"--id-wait", std::to_string(kIdWaitMs / 1000)});
  auto modemFirst = Modem(1, meter);  // up and listening once this one is read
  ASSERT_TRUE(listener->waitFor("1\tУзел 1\tok", kLineWaitMs));
  {
    // A megabyte without a line end, binary junk, and a slow loris.
    const int flood = ConnectFrom("127.0.2.1", port), junk = ConnectFrom("127.0.2.2", port),
              loris = ConnectFrom("127.0.2.3", port);
    const std::string megabyte(1 << 20, 'x'), binary("\x00\xff\x10\x80\r\n", 6);
    send(flood, megabyte.data(), megabyte.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    send(junk, binary.data(), binary.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(ClosedByPeer(flood, kLineWaitMs));
    EXPECT_TRUE(ClosedByPeer(junk, kLineWaitMs));
    bool lorisClosed = false;
    for (const char c : std::string("modem-1\r")) {
      if (send(loris, &c, 1, MSG_NOSIGNAL) != 1 || (lorisClosed = ClosedByPeer(loris, 1000))) break;
    }
    EXPECT_TRUE(lorisClosed);
    for (const int fd : {flood, junk, loris}) close(fd);
  }
  // 10 000 connections that never identify, from a hundred addresses: at most 8 of one address
  // and --max-pending (256) of all wait; every other is closed at once.
  constexpr int kSilent = 10000, kAddresses = 100;
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  std::vector<int> silent;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kSilent; ++i) {
    const int fd = ConnectFrom("127.0.3." + std::to_string(1 + i % kAddresses), port);
    if (fd >= 0) silent.push_back(fd);
  }
  EXPECT_EQ(silent.size(), static_cast<std::size_t>(kSilent));
  // Those over the limits are closed as the listener takes them from its accept queue.
  const auto stillOpen = [&] {
    int open = 0;
    for (const int fd : silent) open += ClosedByPeer(fd, 0) ? 0 : 1;
    return open;
  };
  ASSERT_TRUE(WaitUntil([&] { return AcceptQueues(port) == std::vector<int>{0}; }, kLineWaitMs));
  int waiting = 0;
  WaitUntil([&] { return (waiting = stillOpen()) <= 256; }, 1000);
  const auto counted = std::chrono::steady_clock::now();
  EXPECT_LE(waiting, 256);
  // On a busy machine the first of them may have run out their wait before all were made.
  if (counted - started < std::chrono::milliseconds(kIdWaitMs - 1000)) {
    EXPECT_GE(waiting, 200);
  }
  // The id wait frees their places: the node's modem calls in again and is let in.
  for (const int fd : silent) ASSERT_TRUE(ClosedByPeer(fd, kIdWaitMs + kLineWaitMs));
  EXPECT_FALSE(modemFirst->closedByListener());  // held through all of it
  auto modemAgain = Modem(1, meter);
  EXPECT_TRUE(modemFirst->waitClosed(kLineWaitMs));  // replaced by the new connection
  EXPECT_FALSE(modemAgain->closedByListener());
  for (const int fd : silent) close(fd);
  listener->signal(SIGTERM);
  const e2e::Outcome out = listener->wait();
  EXPECT_EQ(out.exitCode, 0) << out.err;
  EXPECT_LT(out.maxRssKb, 200 * 1024 + e2e::kSanitizerHeldKb);
  EXPECT_EQ(ListenLines(out.out).size(), 1u) << out.out;
}

TEST_F(ListenE2E, TwoListenersOnOnePortAndOnePostgresqlReadEachNodeOnce) {
  constexpr int kNodes = 20;
  WriteDirectory(dir, kNodes, {}, Ids(kNodes));
  const std::string url = pgtest::SharedPgServer().newDatabase();
  std::vector<std::unique_ptr<Meter>> meters;
  for (int n = 1; n <= kNodes; ++n) meters.push_back(std::make_unique<Meter>(n));
  auto first = StartListener({"--db", url});
  auto second = StartListener({"--db", url});
  ASSERT_TRUE(WaitUntil([&] { return ListeningSockets(port) == 2; }, kLineWaitMs));
  std::vector<std::unique_ptr<e2e::CallInModem>> modems;
  const auto callAll = [&] {
    for (int n = 1; n <= kNodes; ++n)
      modems.push_back(Modem(n, *meters[n - 1], FromOwnAddress(n)));
  };
  callAll();
  EXPECT_TRUE(WaitUntil([&] { return PgNumber(url, "SELECT count(*) FROM calls") >= kNodes; },
                        kFleetWaitMs));
  // Each modem calls again; the second call finds its node read and is not read again.
  callAll();
  EXPECT_TRUE(WaitUntil(
      [&] { return PgNumber(url, "SELECT count(*) FROM arrivals WHERE count = 2") == kNodes; },
      kLineWaitMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // time for a wrong second read
  std::vector<ListenLine> lines;
  for (auto* listener : {first.get(), second.get()}) {
    listener->signal(SIGTERM);
    const e2e::Outcome out = listener->wait();
    EXPECT_EQ(out.exitCode, 0) << out.err;
    const auto own = ListenLines(out.out);
    EXPECT_FALSE(own.empty()) << "the port was not shared: " << out.err;
    lines.insert(lines.end(), own.begin(), own.end());
  }
  std::set<int> read;
  for (const auto& line : lines) {
    EXPECT_EQ(line.outcome, "ok") << line.node;
    read.insert(line.node);
  }
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kNodes));
  EXPECT_EQ(read.size(), static_cast<std::size_t>(kNodes));
  PGconn* db = PQconnectdb(url.c_str());
  PGresult* calls = PQexec(db, "SELECT count(*), count(DISTINCT node) FROM calls");
  ASSERT_EQ(PQresultStatus(calls), PGRES_TUPLES_OK) << PQerrorMessage(db);
  EXPECT_EQ(std::string(PQgetvalue(calls, 0, 0)), std::to_string(kNodes));
  EXPECT_EQ(std::string(PQgetvalue(calls, 0, 1)), std::to_string(kNodes));
  PQclear(calls);
  PQfinish(db);
}

TEST_F(ListenE2E, AConnectionWhoseIdentificationCameWithItIsLetInBeyondTheWaitingLimit) {
  WriteDirectory(dir, 1, {}, Ids(1));
  auto listener = StartListener({"--max-pending", "4", "--id-wait", "600"});
  ASSERT_TRUE(WaitUntil([&] { return ListeningSockets(port) == 1; }, kLineWaitMs));
  // Stopped, the listener finds them all in its backlog at once, in this order.
  listener->signal(SIGSTOP);
  std::vector<int> silent;
  for (int i = 1; i <= 4; ++i) silent.push_back(ConnectFrom("127.0.5." + std::to_string(i), port));
  const int quick = ConnectFrom("127.0.5.9", port), late = ConnectFrom("127.0.5.10", port);
  const std::string line = "caller\r\n";
  ASSERT_EQ(send(quick, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
  listener->signal(SIGCONT);
  EXPECT_TRUE(ClosedByPeer(late, kLineWaitMs));   // over the limit: closed at once
  EXPECT_TRUE(ClosedByPeer(quick, kLineWaitMs));  // taken: an unknown identification
  EXPECT_FALSE(ClosedByPeer(silent[0], 0));       // still waiting
  for (const int fd : silent) close(fd);
  close(quick);
  close(late);
  listener->signal(SIGTERM);
  EXPECT_EQ(listener->wait().exitCode, 0);
  EXPECT_EQ(Rows(database(), "SELECT peer, id, count FROM arrivals"),
            std::vector<std::string>{"127.0.5.9|caller|1"});
}

}  // namespace
