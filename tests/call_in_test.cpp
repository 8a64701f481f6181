// The modem that calls in (tm517sim --call-in): against a small TCP server of the test on the
// loopback, on the real event loop.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cerrno>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "qt_wait.h"
#include "link/frames.h"
#include "platform/qt/qt_loop.h"
#include "sim/call_in.h"
#include "sim/fleet.h"
#include "sim/meter.h"

namespace {

// Every test calls this first so a Qt application exists before the loop is used.
QCoreApplication& App() { return qtwait::App("call_in_tests"); }
using qtwait::RunUntil;

// A predicate that never holds makes RunUntil spend the whole ms, with the loop still serving
// sockets and timers.
void Wait(int ms) {
  RunUntil([] { return false; }, ms);
}

// Frame bytes of a binary request; the tests count 11 bytes both for these and for each reply.
std::string Request(std::uint8_t command, std::uint16_t position) {
  return devlink::FrameBytes(devlink::BinaryRequest(0, command, position, 0));
}

// A listener on 127.0.0.1 that keeps every connection and what came on it.
class TestServer {
 public:
  // Held through unique_ptr so the raw pointer each read watch captures stays valid as the vector
  // grows.
  struct Connection {
    int fd = -1;
    std::string got;
    bool finished = false;  // FIN or reset seen
    qint64 acceptedMs = 0;
    qint64 firstByteMs = -1;
    std::string peer;  // the caller's address
  };

  // Binding to port 0 lets the system pick a free port, which getsockname reads back into port_. A
  // bind or listen failure is reported as a test failure, but construction goes on.
  explicit TestServer(platform::EventLoop& loop) : loop_(loop) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_, 64) != 0)
      ADD_FAILURE() << "no listener";
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    clock_.start();
    watches_.push_back(loop_.watchReadable(listener_, [this] { accept(); }));
  }
  // Watches are cancelled first; connections closed by close(i) hold fd -1 and are skipped.
  ~TestServer() {
    for (platform::TaskId w : watches_) loop_.cancel(w);
    for (auto& c : connections_)
      if (c->fd >= 0) ::close(c->fd);
    ::close(listener_);
  }

  sim::CallInOptions options(const std::string& id) const {
    sim::CallInOptions o;
    o.host = "127.0.0.1";
    o.port = port_;
    o.id = id;
    return o;
  }
  std::size_t count() const { return connections_.size(); }
  Connection& at(std::size_t i) { return *connections_.at(i); }
  // The whole request must go in one call, as the socket is nonblocking; a short send fails the
  // test.
  void send(std::size_t i, const std::string& bytes) {
    ASSERT_EQ(::send(at(i).fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // fd -1 makes read ignore later events and keeps the destructor from closing the descriptor
  // twice.
  void close(std::size_t i) {
    ::close(at(i).fd);
    at(i).fd = -1;
  }
  qint64 nowMs() const { return clock_.elapsed(); }
  // Waits until connection i holds at least n bytes.
  bool waitFor(std::size_t i, std::size_t n, int ms = 3000) {
    return RunUntil([&] { return count() > i && at(i).got.size() >= n; }, ms);
  }

 private:
  // The accepted socket is nonblocking so read can drain it until EAGAIN; peer keeps the caller's
  // dotted address for the fleet test.
  void accept() {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&from), &len,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    c->peer = text;
    c->acceptedMs = clock_.elapsed();
    Connection* raw = c.get();
    connections_.push_back(std::move(c));
    watches_.push_back(loop_.watchReadable(fd, [this, raw] { read(*raw); }));
  }
  // Drains everything available in one call; EINTR retries, and EAGAIN or EWOULDBLOCK returns with
  // the connection still open.
  void read(Connection& c) {
    if (c.fd < 0 || c.finished) return;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) {
        if (c.firstByteMs < 0) c.firstByteMs = clock_.elapsed();
        c.got.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // End of stream or any other error marks the connection finished, after which read does
      // nothing.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) c.finished = true;
      return;
    }
  }

  platform::EventLoop& loop_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  QElapsedTimer clock_;
  std::vector<platform::TaskId> watches_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

// The replies a meter of these options gives to `requests`, asked directly.
std::string DirectReplies(platform::EventLoop& loop, const sim::SimOptions& options,
                          const std::string& requests) {
  // A fresh meter of the same options answers the same requests, giving the bytes a carried line
  // should show.
  sim::Meter meter(loop, options);
  meter.setConsoleMode(true);
  std::string got;
  meter.send = [&](const std::string& b) { got += b; };
  meter.receive(requests);
  // Replies and requests are both 11 bytes, so one reply per request is done when got is as long
  // as requests.
  RunUntil([&] { return got.size() >= requests.size(); }, 1000);  // a reply per request
  return got;
}

// The id line the modem sends first is this id with CR LF, 7 bytes.
constexpr const char* kId = "NODE7";
const std::string kIdLine = std::string(kId) + "\r\n";

TEST(CallIn, IdentificationFirstThenTheMetersLineAtItsSpeed) {
  App();
  platform::QtLoop loop;
  TestServer server(loop);
  sim::SimOptions meterOptions;
  meterOptions.seed = 5;
  meterOptions.baud = 9600;
  sim::Meter meter(loop, meterOptions);
  meter.setConsoleMode(true);  // as a collector's read puts it
  sim::CallInModem modem(loop, meter, server.options(kId));
  modem.start();
  // The identification arrives before any request is sent and is the only thing on the connection.
  ASSERT_TRUE(server.waitFor(0, kIdLine.size()));
  EXPECT_EQ(server.at(0).got, kIdLine);
  EXPECT_TRUE(modem.connected());

  // Two requests at positions 5 and 6; their two replies add 22 bytes after the id line.
  const std::string requests = Request(6, 5) + Request(6, 6);
  const qint64 sentMs = server.nowMs();
  server.send(0, requests);
  ASSERT_TRUE(server.waitFor(0, kIdLine.size() + 22));
  // Two requests and two replies of 11 bytes cross a 9600 bit/s line: at least 45 ms.
  EXPECT_GE(server.nowMs() - sentMs, 45);
  // The same seed gives the same memory, so the carried replies equal those of a meter asked
  // directly.
  EXPECT_EQ(server.at(0).got.substr(kIdLine.size()),
            DirectReplies(loop, meterOptions, requests));
}

TEST(CallIn, KeepAliveTextsFallBetweenRepliesOnly) {
  App();
  platform::QtLoop loop;
  TestServer server(loop);
  sim::SimOptions meterOptions;
  // At ten bits a byte, 11 bytes take 110 bits, about 92 ms at 1200 bit/s.
  meterOptions.baud = 1200;  // a reply takes 92 ms on the line: long enough to land inside one
  sim::Meter meter(loop, meterOptions);
  sim::CallInOptions options = server.options(kId);
  options.keepAliveSec = 1;
  options.keepAliveText = "ALIVE";
  meter.setConsoleMode(true);  // as a collector's read puts it
  sim::CallInModem modem(loop, meter, options);
  modem.start();
  ASSERT_TRUE(server.waitFor(0, kIdLine.size()));
  // Requests back to back for 2.5 s: the line is never quiet when a keep-alive is due.
  const std::string request = Request(6, 1);
  const std::string reply = DirectReplies(loop, meterOptions, request);
  // Fourteen requests and replies of 11 bytes each are 308 bytes, about 2.6 s on the line, so with
  // keep-alives every second at least two fall due.
  for (int i = 0; i < 14; ++i) server.send(0, request);
  // Waits for all 14 replies plus at least two 5-byte keep-alives.
  ASSERT_TRUE(server.waitFor(0, kIdLine.size() + 14 * 11 + 2 * 5, 6000));
  std::string rest = server.at(0).got.substr(kIdLine.size());
  int replies = 0, keepAlives = 0;
  // Splits the stream from its front: each piece must be a whole keep-alive or a whole reply, so a
  // keep-alive that split a reply fails the ASSERT.
  while (!rest.empty()) {
    if (rest.rfind("ALIVE", 0) == 0) {
      ++keepAlives;
      rest.erase(0, 5);
    } else {
      ASSERT_EQ(rest.substr(0, 11), reply) << "a keep-alive inside a reply";
      ++replies;
      rest.erase(0, 11);
    }
  }
  EXPECT_EQ(replies, 14);
  EXPECT_GE(keepAlives, 2);
}

TEST(CallIn, LateIdentification) {
  App();
  platform::QtLoop loop;
  TestServer server(loop);
  sim::Meter meter(loop);
  sim::CallInOptions options = server.options(kId);
  options.idLateMs = 300;
  meter.setConsoleMode(true);  // as a collector's read puts it
  sim::CallInModem modem(loop, meter, options);
  modem.start();
  ASSERT_TRUE(server.waitFor(0, kIdLine.size()));
  EXPECT_EQ(server.at(0).got, kIdLine);
  // 290 leaves 10 ms below the 300 ms delay for the loop's timer.
  EXPECT_GE(server.at(0).firstByteMs - server.at(0).acceptedMs, 290);
}

TEST(CallIn, CallsAgainAfterTheServerClosesOnlyWithAReconnectTime) {
  App();
  platform::QtLoop loop;
  // -1 means no new call after the server closes; 0 means calling again at once.
  for (const int reconnectSec : {-1, 0}) {
    SCOPED_TRACE(reconnectSec);
    TestServer server(loop);
    sim::Meter meter(loop);
    sim::CallInOptions options = server.options(kId);
    options.reconnectSec = reconnectSec;
    meter.setConsoleMode(true);  // as a collector's read puts it
    sim::CallInModem modem(loop, meter, options);
    modem.start();
    ASSERT_TRUE(server.waitFor(0, kIdLine.size()));
    server.close(0);
    if (reconnectSec < 0) {
      // With no reconnect the modem drops to disconnected, and 200 ms later there is still a
      // single connection.
      ASSERT_TRUE(RunUntil([&] { return !modem.connected(); }, 2000));
      Wait(200);
      EXPECT_EQ(server.count(), 1u);
    } else {
      ASSERT_TRUE(server.waitFor(1, kIdLine.size()));
      EXPECT_EQ(server.at(1).got, kIdLine);
      // The second call also starts with the id line, and the modem counts both connections.
      EXPECT_EQ(modem.connectionsMade(), 2);
    }
  }
}

// The old connection of a modem that vanished: no FIN, no reset, no more bytes, and what the
// server writes still goes in.
void ExpectHalfOpen(TestServer& server, std::size_t i, std::size_t bytes) {
  // After 200 ms the connection still has no FIN or reset and no bytes beyond the count given; the
  // send must then still be taken whole.
  Wait(200);
  EXPECT_FALSE(server.at(i).finished);
  EXPECT_EQ(server.at(i).got.size(), bytes);
  server.send(i, Request(6, 1));
}

TEST(CallIn, VanishesWithoutFinAfterSoManyBytesThenCallsAgain) {
  App();
  platform::QtLoop loop;
  TestServer server(loop);
  sim::Meter meter(loop);
  sim::CallInOptions options = server.options(kId);
  // 37 bytes are three 11-byte requests and 4 bytes of the fourth, so the meter sees three whole
  // requests and the modem goes before any reply.
  options.vanishAfter = 3 * 11 + 4;  // inside the fourth request
  options.reconnectSec = 0;
  meter.setConsoleMode(true);  // as a collector's read puts it
  sim::CallInModem modem(loop, meter, options);
  modem.start();
  ASSERT_TRUE(server.waitFor(0, kIdLine.size()));
  std::string requests;
  for (int i = 0; i < 6; ++i) requests += Request(6, static_cast<std::uint16_t>(i));
  server.send(0, requests);
  ASSERT_TRUE(server.waitFor(1, kIdLine.size()));
  EXPECT_EQ(server.at(1).got, kIdLine);
  EXPECT_EQ(meter.counters().binaryRequests, 3);
  ExpectHalfOpen(server, 0, kIdLine.size());  // the replies went with the modem

  // The modem that came back carries the line whole, past the bytes it vanished after.
  server.send(1, requests);
  ASSERT_TRUE(server.waitFor(1, kIdLine.size() + requests.size()));
  EXPECT_EQ(server.count(), 2u);
}

TEST(CallIn, ReconnectsInTheMiddleOfTheFirstReadOnly) {
  App();
  platform::QtLoop loop;
  TestServer server(loop);
  sim::Meter meter(loop);
  sim::CallInOptions options = server.options(kId);
  options.reconnectWhileReading = true;
  meter.setConsoleMode(true);  // as a collector's read puts it
  sim::CallInModem modem(loop, meter, options);
  modem.start();
  ASSERT_TRUE(server.waitFor(0, kIdLine.size()));
  // Sends requests one at a time and returns how many got their 11-byte reply within a second
  // each.
  const auto ask = [&](std::size_t connection, int requests) {
    for (int i = 0; i < requests; ++i) {
      const std::size_t had = server.at(connection).got.size();
      server.send(connection, Request(6, static_cast<std::uint16_t>(i)));
      if (!server.waitFor(connection, had + 11, 1000)) return i;
    }
    return requests;
  };
  // The first read stops after kRepliesBeforeReconnect replies, when the modem leaves and calls
  // again.
  EXPECT_EQ(ask(0, 20), sim::kRepliesBeforeReconnect);
  ASSERT_TRUE(server.waitFor(1, kIdLine.size()));
  // The old connection keeps the id line and those replies, nothing more.
  ExpectHalfOpen(server, 0, kIdLine.size() + sim::kRepliesBeforeReconnect * 11);
  EXPECT_EQ(ask(1, 20), 20);  // the second read goes through
  EXPECT_EQ(server.count(), 2u);
}

TEST(CallInFleet, EachModemHasItsIdAndAMeterSeededFromIt) {
  App();
  platform::QtLoop loop;
  TestServer server(loop);
  // Five modems whose ids the test expects as M-3 to M-7, each calling from its own loopback
  // address.
  sim::CallInFleet fleet(loop, {5, 3, "M-%d", true}, server.options(""), {});
  fleet.start();
  ASSERT_TRUE(RunUntil([&] { return server.count() == 5 && fleet.connected() == 5; }, 3000));
  const std::string request = Request(6, 3);
  for (std::size_t i = 0; i < 5; ++i) {
    // Five bytes is the length of the shortest id line, such as M-3 with CR LF.
    ASSERT_TRUE(server.waitFor(i, 5));
    server.send(i, devlink::AsciiRequest(0, 'F') + request);
  }
  std::set<std::string> ids, replies, peers;
  for (std::size_t i = 0; i < 5; ++i) {
    peers.insert(server.at(i).peer);
    const std::size_t end = server.at(i).got.find("\r\n");
    ASSERT_NE(end, std::string::npos);
    ASSERT_TRUE(server.waitFor(i, end + 2 + 11));
    const std::string id = server.at(i).got.substr(0, end);
    const std::string reply = server.at(i).got.substr(end + 2);
    ids.insert(id);
    replies.insert(reply);
    // A meter built from the same id answers the request as the carried meter did.
    auto twin = sim::MakeFleetMeter(loop, id);
    twin->setConsoleMode(true);
    std::string direct;
    twin->send = [&](const std::string& b) { direct += b; };
    twin->receive(request);
    RunUntil([&] { return !direct.empty(); }, 1000);
    EXPECT_EQ(reply, direct) << id;
  }
  EXPECT_EQ(ids, (std::set<std::string>{"M-3", "M-4", "M-5", "M-6", "M-7"}));
  // Distinct replies show that each of the five meters has its own memory.
  EXPECT_EQ(replies.size(), 5u);  // five meters, five memories
  EXPECT_EQ(peers, (std::set<std::string>{"127.1.0.3", "127.1.0.4", "127.1.0.5", "127.1.0.6",
                                          "127.1.0.7"}));
}

TEST(Tm517simCallIn, TheProgramCallsCarriesTheLineAndHangsUpOnSigterm) {
  App();
  platform::QtLoop loop;
  TestServer server(loop);
  const std::string where = "127.0.0.1:" + std::to_string(server.options(kId).port);
  e2e::Child sim("tm517sim", {"--call-in", where, "--id", kId, "--seed", "5"});
  // Waits up to 5 s for the program to print the address it calls before checking the server.
  ASSERT_TRUE(sim.waitFor(where + "\n", 5000));
  ASSERT_TRUE(server.waitFor(0, kIdLine.size()));
  EXPECT_EQ(server.at(0).got, kIdLine);
  sim::SimOptions meterOptions;
  meterOptions.seed = 5;
  const std::string request = Request(6, 5);
  server.send(0, devlink::AsciiRequest(0, 'F') + request);
  ASSERT_TRUE(server.waitFor(0, kIdLine.size() + 11));
  EXPECT_EQ(server.at(0).got.substr(kIdLine.size()), DirectReplies(loop, meterOptions, request));
  // After SIGTERM the program exits with 0, and the server sees the connection end.
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.wait(5000).exitCode, 0);
  EXPECT_TRUE(RunUntil([&] { return server.at(0).finished; }, 2000));
}

TEST(Tm517simCallIn, CommandLinesThatCannotCall) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // Each command line must exit with code 2 and an error text that holds the given words.
  const Case cases[] = {
      {{"--call-in", "127.0.0.1:1"}, "--id"},
      {{"--id", "A"}, "--call-in"},
      {{"--call-in", "127.0.0.1", "--id", "A"}, "--call-in"},
      {{"--call-in", "127.0.0.1:1", "--fleet", "3", "--id-pattern", "A"}, "%d"},
      {{"--call-in", "127.0.0.1:1", "--fleet", "3"}, "--id-pattern"},
      {{"--call-in", "127.0.0.1:1", "--id", "A", "--keep-alive", "5"}, "--keep-alive"},
      {{"--id-pattern", "A%d"}, "--call-in"},
  };
  for (const Case& c : cases) {
    const e2e::Outcome o = e2e::Run("tm517sim", c.args);
    // The last argument names the case in a failure message.
    EXPECT_EQ(o.exitCode, 2) << c.args.back();
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
  }
}

}  // namespace
