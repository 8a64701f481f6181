// Network links end to end: the programs through ser2net in front of tm517sim's
// pseudo-terminal (raw TCP and RFC 2217), through tm517sim's own listener, through a proxy
// that slows the link down, through a hostile Telnet server, and against servers that refuse,
// do not exist or die mid-read.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "e2e_support.h"
#include "export/export.h"
#include "platform/telnet.h"
#include "sim/memory_file.h"

namespace fs = std::filesystem;

namespace {

using e2e::ReadFile;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

int Socket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return a;
}

// A socket listening on a free loopback port, served by a loop on a thread of its own. The
// loop polls stopFd() beside its own descriptors and returns once it is readable, as stop()
// makes it.
class LoopbackServerThread {
 public:
  LoopbackServerThread() : port_(e2e::FreePort()), listener_(Socket()) {
    sockaddr_in a = Loopback(port_);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 1);
  }
  ~LoopbackServerThread() {
    stop();
    for (int fd : {listener_, stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
  }
  void start(std::function<void()> loop) {
    if (pipe(stop_) == 0) thread_ = std::thread(std::move(loop));
  }
  // Ends the loop and waits for it: the owner calls it before its own members go.
  void stop() {
    if (!thread_.joinable()) return;
    [[maybe_unused]] const ssize_t n = write(stop_[1], "x", 1);
    thread_.join();
  }
  int port() const { return port_; }
  int listener() const { return listener_; }
  int stopFd() const { return stop_[0]; }
  // A client that waits, and a connection of its own to the loopback port `farPort`: the two
  // descriptors, or -1 for the client when none waits and for the far end when it fails.
  std::pair<int, int> acceptWithFarEnd(int farPort) const {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return {-1, -1};
    int far = Socket();
    sockaddr_in a = Loopback(farPort);
    if (connect(far, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(far);
      far = -1;
    }
    return {client, far};
  }

 private:
  const int port_;
  const int listener_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// A TCP proxy on a loopback port in front of another: each read of either side goes on after
// the delay its direction and its number give, in order. One client at a time.
class DelayProxy {
 public:
  enum Direction { kToServer, kToClient };
  // The delay of the n-th read (from 0) in a direction, in milliseconds.
  using Delay = std::function<int(Direction, int n)>;

  DelayProxy(int serverPort, Delay delay) : serverPort_(serverPort), delay_(std::move(delay)) {
    serving_.start([this] { Run(); });
  }
  ~DelayProxy() {
    serving_.stop();
    Drop();
  }
  std::string port(const char* form) const {
    return std::string(form) + ":127.0.0.1:" + std::to_string(serving_.port());
  }

 private:
  struct Held {
    std::int64_t dueMs;
    std::string bytes;
  };

  void Run() {
    for (;;) {
      std::int64_t wait = -1;
      for (const auto& q : held_)
        if (!q.empty()) {
          const std::int64_t left = std::max<std::int64_t>(0, q.front().dueMs - NowMs());
          wait = wait < 0 ? left : std::min(wait, left);
        }
      pollfd p[4] = {{serving_.stopFd(), POLLIN, 0},
                     {serving_.listener(), POLLIN, 0},
                     {client_, POLLIN, 0},
                     {server_, POLLIN, 0}};
      poll(p, 4, static_cast<int>(wait));
      if (p[0].revents) return;
      if (p[1].revents & POLLIN) Accept();
      if (client_ >= 0 && (p[2].revents & (POLLIN | POLLHUP))) Read(client_, kToServer);
      if (server_ >= 0 && (p[3].revents & (POLLIN | POLLHUP))) Read(server_, kToClient);
      Release();
    }
  }
  void Accept() {
    const auto [client, server] = serving_.acceptWithFarEnd(serverPort_);
    if (client < 0) return;
    Drop();
    client_ = client;
    server_ = server;
    if (server_ < 0) Drop();
  }
  void Read(int fd, Direction d) {
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return Drop();
    held_[d].push_back(
        {NowMs() + delay_(d, reads_[d]++), std::string(buf, static_cast<std::size_t>(n))});
  }
  void Release() {
    for (int d : {kToServer, kToClient}) {
      const int to = d == kToServer ? server_ : client_;
      while (!held_[d].empty() && held_[d].front().dueMs <= NowMs()) {
        if (to >= 0) [[maybe_unused]]
          const ssize_t n =
              send(to, held_[d].front().bytes.data(), held_[d].front().bytes.size(), MSG_NOSIGNAL);
        held_[d].pop_front();
      }
    }
  }
  void Drop() {
    for (int* fd : {&client_, &server_})
      if (*fd >= 0) {
        close(*fd);
        *fd = -1;
      }
    for (auto& q : held_) q.clear();
  }

  const int serverPort_;
  const Delay delay_;
  int client_ = -1, server_ = -1;
  std::deque<Held> held_[2];
  int reads_[2] = {0, 0};
  LoopbackServerThread serving_;
};

// An RFC 2217 server in front of tm517sim's raw TCP listener that plays the tricks a Telnet
// peer can: it offers an option and answers every negotiation with its opposite, sets 300
// bit/s and parity 9 whatever is asked, puts a burst of NOPs before each piece of the meter's
// bytes up to one, before that one a stray IAC SB (as one damaged byte makes), and nothing
// before the pieces after it. One client at a time.
class HostileTelnetServer {
 public:
  static constexpr int kNops = 200;

  HostileTelnetServer(int meterPort, int strayPiece)
      : meterPort_(meterPort), strayPiece_(strayPiece) {
    serving_.start([this] { Run(); });
  }
  ~HostileTelnetServer() {
    serving_.stop();
    Drop();
  }
  std::string port() const { return "rfc2217:127.0.0.1:" + std::to_string(serving_.port()); }

 private:
  using Event = platform::TelnetEvent;

  void Run() {
    for (;;) {
      pollfd p[4] = {{serving_.stopFd(), POLLIN, 0},
                     {serving_.listener(), POLLIN, 0},
                     {client_, POLLIN, 0},
                     {meter_, POLLIN, 0}};
      poll(p, 4, -1);
      if (p[0].revents) return;
      if (p[1].revents & POLLIN) Accept();
      if (client_ >= 0 && (p[2].revents & (POLLIN | POLLHUP))) FromClient();
      if (meter_ >= 0 && (p[3].revents & (POLLIN | POLLHUP))) FromMeter();
    }
  }
  void Accept() {
    const auto [client, meter] = serving_.acceptWithFarEnd(meterPort_);
    if (client < 0) return;
    Drop();
    client_ = client;
    meter_ = meter;
    if (meter_ < 0) return Drop();
    decoder_ = {};
    pieces_ = 0;
    Send(client_, platform::TelnetNegotiation(platform::telnet::kWill,
                                              platform::telnet::kSuppressGoAhead));
  }
  static std::uint8_t Opposite(std::uint8_t verb) {
    using namespace platform::telnet;
    return verb == kWill ? kDont : verb == kDo ? kWont : verb == kWont ? kDo : kWill;
  }
  // The acknowledgement of a COM port command, with the speed and parity of its own choice.
  static std::string SetOwnWay(const Event& e) {
    using namespace platform::telnet;
    std::string payload = e.payload;
    const auto command = static_cast<std::uint8_t>(payload[0]);
    payload[0] = static_cast<char>(command + kServerReply);
    if (command == kSetBaudRate && payload.size() == 5) payload.replace(1, 4, "\0\0\x01\x2C", 4);
    if (command == kSetParity && payload.size() == 2) payload[1] = 9;
    return platform::TelnetSubNegotiation(kComPort, payload);
  }
  void FromClient() {
    char buf[4096];
    const ssize_t n = read(client_, buf, sizeof buf);
    if (n <= 0) return Drop();
    std::vector<Event> events;
    const std::string data =
        decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)), events);
    std::string answers;
    for (const Event& e : events) {
      if (e.kind == Event::Kind::Negotiation)
        answers += platform::TelnetNegotiation(Opposite(e.verb), e.option);
      else if (e.kind == Event::Kind::SubNegotiation && e.option == platform::telnet::kComPort &&
               !e.payload.empty() &&
               static_cast<std::uint8_t>(e.payload[0]) < platform::telnet::kServerReply)
        answers += SetOwnWay(e);
    }
    Send(client_, answers);
    Send(meter_, data);
  }
  void FromMeter() {
    char buf[4096];
    const ssize_t n = read(meter_, buf, sizeof buf);
    if (n <= 0) return Drop();
    std::string out;
    if (++pieces_ < strayPiece_)
      for (int i = 0; i < kNops; ++i) out += "\xFF\xF1";  // IAC NOP
    if (pieces_ == strayPiece_) out += "\xFF\xFA";  // IAC SB
    Send(client_, out + platform::TelnetEscape(std::string_view(buf, static_cast<std::size_t>(n))));
  }
  static void Send(int fd, const std::string& bytes) {
    if (fd >= 0 && !bytes.empty()) [[maybe_unused]]
      const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  void Drop() {
    for (int* fd : {&client_, &meter_})
      if (*fd >= 0) {
        close(*fd);
        *fd = -1;
      }
  }

  const int meterPort_, strayPiece_;
  int client_ = -1, meter_ = -1;
  platform::TelnetDecoder decoder_;
  int pieces_ = 0;
  LoopbackServerThread serving_;
};

int PortNumber(const std::string& networkPort) {
  return std::stoi(networkPort.substr(networkPort.rfind(':') + 1));
}

// A loopback port for tm517sim --listen.
std::string Listen(const char* form) {
  return std::string(form) + ":127.0.0.1:" + std::to_string(e2e::FreePort());
}

// The reports of an arcread archive read under a stamp, in the order of the report files.
std::vector<std::string> Reports(const std::string& dir, const std::string& stamp) {
  std::vector<std::string> files;
  for (const auto& f : report::ReportFiles())
    files.push_back(ReadFile(dir + f.folder + stamp + f.suffix));
  return files;
}

}  // namespace

TEST(NetworkE2e, ArcreadThroughSer2netWritesTheSameReportsOverTcpAndRfc2217AsOverTheTerminal) {
  const std::string dir = e2e::TempDir("net_archive");
  e2e::SimProcess sim({"--seed", "11", "--save-memory", dir + "memory.json"}, dir + "sim.err");
  ASSERT_FALSE(sim.path().empty());
  e2e::Ser2net server(sim.path());
  ASSERT_TRUE(server.running());

  const auto read = [&](const std::string& port, const std::string& stamp,
                        const std::string& speed) {
    const auto o = e2e::Run(
        "arcread",
        {"--port", port, "--speed", speed, "--data-dir", dir, "--stamp", stamp, "--read-archive"},
        180000);
    EXPECT_EQ(o.exitCode, 0) << port << '\n' << o.err;
    return o;
  };
  read(sim.path(), "direct", "115200,N,8,1");
  const auto tcp = read(server.tcpPort(), "tcp", "115200,N,8,1");
  EXPECT_NE(tcp.err.find("Скорость линии задаёт сервер"), std::string::npos) << tcp.err;
  const auto rfc = read(server.rfc2217Port(), "rfc2217", "9600,N,8,1");
  EXPECT_EQ(rfc.err.find("Скорость линии задаёт сервер"), std::string::npos) << rfc.err;
  sim.stop();

  // The premise: the memory's values hold 0xFF bytes, which Telnet must carry escaped.
  const auto archive = sim::LoadMemoryFile(dir + "memory.json").archive;
  EXPECT_GT(std::count_if(archive.begin(), archive.end(),
                          [](std::uint32_t v) {
                            for (int shift = 0; shift < 32; shift += 8)
                              if ((v >> shift & 0xFF) == 0xFF) return true;
                            return false;
                          }),
            100);
  const auto direct = Reports(dir, "direct");
  EXPECT_GT(direct[0].size(), 1000u);
  EXPECT_EQ(Reports(dir, "tcp"), direct);
  EXPECT_EQ(Reports(dir, "rfc2217"), direct);
  // ser2net set the terminal to the speed asked over RFC 2217.
  EXPECT_NE(ReadFile(dir + "sim.err").find("tm517sim: скорость терминала 9600"), std::string::npos)
      << ReadFile(dir + "sim.err");
  fs::remove_all(dir);
}

TEST(NetworkE2e, LinkmonAndArcgsmWorkThroughSer2netWithoutAModem) {
  const std::string dir = e2e::TempDir("net_programs");
  e2e::SimProcess sim({"--seed", "4", "--memory-now", "2026-03-10T12:00"});
  e2e::Ser2net server(sim.path());
  ASSERT_TRUE(server.running());

  const auto monitor =
      e2e::Run("linkmon", {"--port", server.tcpPort(), "--cycles", "2", "--period", "0,1"});
  EXPECT_EQ(monitor.exitCode, 0) << monitor.err;
  EXPECT_EQ(Count(monitor.out, "\n"), 2) << monitor.out;
  EXPECT_EQ(Count(monitor.out, "\t"), 14) << monitor.out;

  for (const auto& [port, stamp] :
       {std::pair{server.tcpPort(), "tcp"}, std::pair{server.rfc2217Port(), "rfc2217"}}) {
    const auto o =
        e2e::Run("arcgsm", {"--port", port, "--data-dir", dir, "--stamp", stamp, "--read-clock",
                            "--read-interval", "--date", "2026-03-09", "--days", "1"});
    EXPECT_EQ(o.exitCode, 0) << port << '\n' << o.err;
    EXPECT_EQ(o.out.find("Соединение с"), std::string::npos) << o.out;  // no dial
    EXPECT_NE(o.out.find("Архивы записаны на диск:"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("Разрыв"), std::string::npos) << o.out;  // no hang-up
  }
  for (const char* report : {"arc/%_chas.txt", "arc/%_sut.txt", "arc/graf/%_chas_1.txt"}) {
    const auto path = [&](const char* stamp) {
      std::string p = dir + report;
      return p.replace(p.find('%'), 1, stamp);
    };
    EXPECT_GT(ReadFile(path("tcp")).size(), 100u) << report;
    EXPECT_EQ(ReadFile(path("tcp")), ReadFile(path("rfc2217"))) << report;
  }
  fs::remove_all(dir);
}

TEST(NetworkE2e, Tm517simServesTheMeterOnTcpAndRfc2217BesideItsTerminal) {
  const std::string dir = e2e::TempDir("net_listen");
  const std::string tcp = Listen("tcp"), rfc = "rfc2217:[::1]:" + std::to_string(e2e::FreePort());
  e2e::SimProcess sim({"--seed", "6", "--listen", tcp, "--listen", rfc}, dir + "sim.err");
  ASSERT_FALSE(sim.path().empty());
  const auto params = [&](const std::string& port) {
    const auto o = e2e::Run("arcread", {"--port", port, "--speed", "19200,N,8,1", "--data-dir", dir,
                                        "--read-params", "--trace", dir + "trace"});
    EXPECT_EQ(o.exitCode, 0) << port << '\n' << o.err;
    return o.out;
  };
  const std::string direct = params(sim.path());
  EXPECT_NE(direct.find("1-канал"), std::string::npos);
  EXPECT_EQ(params(tcp), direct);
  EXPECT_EQ(params(rfc), direct);
  // The trace shows the connection and the negotiation, a line per burst of commands.
  const std::string trace = ReadFile(dir + "trace");
  for (const char* line :
       {"link ", "connected to ::1 port", "> WILL BINARY, WILL COM-PORT, DO BINARY, ",
        ", SB COM-PORT SET-BAUDRATE 19200, ", "DO COM-PORT",
        "SB COM-PORT REPLY SET-BAUDRATE 19200", "close rfc2217:[::1]:"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << '\n' << trace;
  sim.stop();
  EXPECT_NE(ReadFile(dir + "sim.err").find("tm517sim: по сети запрошена скорость 19200"),
            std::string::npos);
  const auto bad = e2e::Run("tm517sim", {"--listen", "tcp:127.0.0.1"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("tcp:127.0.0.1"), std::string::npos) << bad.err;
  fs::remove_all(dir);
}

TEST(NetworkE2e, ASlowLinkIsWaitedForAndALateReplyIsNeverTakenForTheNextRecord) {
  const std::string dir = e2e::TempDir("net_slow");
  const std::string listen = Listen("tcp");
  e2e::SimProcess sim({"--seed", "8", "--listen", listen});
  ASSERT_FALSE(sim.path().empty());
  {
    // 400 ms each way: the clock is read and set without a single request sent again. (Read
    // first: a clock read just after the clock was set repeats its request, and on a line that
    // has not shown a meter yet it is asked again with other data.)
    DelayProxy slow(PortNumber(listen), [](DelayProxy::Direction, int) { return 400; });
    const auto o = e2e::Run("arcread", {"--port", slow.port("tcp"), "--data-dir", dir,
                                        "--read-clock", "--set-clock", "--trace", dir + "trace"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err.find("Таймаут"), std::string::npos) << o.err;
    const std::string trace = ReadFile(dir + "trace");
    EXPECT_EQ(Count(trace, "> 23 00 00 00 00"), 1) << trace;  // set the clock
    EXPECT_EQ(Count(trace, "> 23 00 01 00 00"), 1) << trace;  // read it
  }
  {
    // One reply comes a second late, after a time-out of half a second: the parameters are
    // the same as over the terminal.
    const auto o0 = e2e::Run("arcread", {"--port", sim.path(), "--data-dir", dir, "--read-params"});
    ASSERT_EQ(o0.exitCode, 0) << o0.err;
    DelayProxy late(PortNumber(listen), [](DelayProxy::Direction d, int n) {
      return d == DelayProxy::kToClient && n == 40 ? 1000 : 0;
    });
    const auto o = e2e::Run("arcread", {"--port", late.port("tcp"), "--timeout", "500",
                                        "--data-dir", dir, "--read-params"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.err.find("Таймаут er=1"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, o0.out);
  }
  fs::remove_all(dir);
}

// A Telnet peer that answers every negotiation with its opposite, floods NOPs, sets a line of its
// own and sends a stray IAC SB: the read costs little processor time, its trace stays
// small, the server's settings are named, and the parameters are those of a direct read.
TEST(NetworkE2e, AHostileTelnetServerCostsLittleAndItsSettingsAreNamed) {
  const std::string dir = e2e::TempDir("net_hostile");
  const std::string listen = Listen("tcp");
  e2e::SimProcess sim({"--seed", "9", "--listen", listen});
  ASSERT_FALSE(sim.path().empty());
  const auto direct =
      e2e::Run("arcread", {"--port", sim.path(), "--data-dir", dir, "--read-params"});
  ASSERT_EQ(direct.exitCode, 0) << direct.err;
  constexpr int kStrayPiece = 20;
  HostileTelnetServer hostile(PortNumber(listen), kStrayPiece);
  const auto o = e2e::Run("arcread", {"--port", hostile.port(), "--speed", "9600,N,8,1",
                                      "--data-dir", dir, "--read-params", "--trace",
                                      dir + "trace"});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.out, direct.out);
  const std::string trace = ReadFile(dir + "trace");
  for (const char* line : {"сервер установил 300 бит/с вместо 9600",
                           "сервер установил чётность 9 вместо N",
                           "< NOP x200\n"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << '\n' << trace.substr(0, 3000);
  // A trace line per burst of NOPs (two when a read cuts the burst), not per NOP.
  int nops = 0;
  for (auto at = trace.find("NOP"); at != std::string::npos; at = trace.find("NOP", at + 1))
    nops += trace.compare(at, 5, "NOP x") == 0 ? std::atoi(trace.c_str() + at + 5) : 1;
  const int bursts = Count(trace, "NOP");
  EXPECT_EQ(nops, (kStrayPiece - 1) * HostileTelnetServer::kNops);
  EXPECT_LE(bursts, 2 * nops / HostileTelnetServer::kNops);
  EXPECT_LT(Count(trace, "WILL BINARY"), 5) << trace.substr(0, 3000);
  EXPECT_LT(o.cpuSeconds, 3 * direct.cpuSeconds + 0.2);
  std::cerr << "hostile Telnet server: arcread --read-params " << o.cpuSeconds << " s of CPU, "
            << "direct " << direct.cpuSeconds << " s; trace " << trace.size() << " bytes, "
            << bursts << " lines for " << nops << " NOPs\n";

  const auto monitor = e2e::Run("linkmon", {"--port", hostile.port(), "--speed", "9600,N,8,1",
                                            "--cycles", "1", "--period", "0,1", "--trace",
                                            dir + "monitor.trace"});
  EXPECT_EQ(monitor.exitCode, 0) << monitor.err;
  EXPECT_NE(ReadFile(dir + "monitor.trace").find("сервер установил 300 бит/с вместо 9600"),
            std::string::npos);
  fs::remove_all(dir);
}

TEST(NetworkE2e, ConnectionFaultsNameTheHostAndPortAndExitWith2) {
  const std::string dir = e2e::TempDir("net_faults");
  const std::string nobody = "tcp:127.0.0.1:" + std::to_string(e2e::FreePort());
  struct Case {
    const char* program;
    std::string port;
    const char* cause;
  };
  const Case cases[] = {
      {"arcread", nobody, "соединение отвергнуто"},
      {"arcread", "rfc2217:no-such-host.invalid:4001", "не найден"},
      {"arcgsm", nobody, "соединение отвергнуто"},
      {"linkmon", "tcp:no-such-host.invalid:4001", "не найден"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--port", c.port};
    if (std::string(c.program) != "linkmon")
      args.insert(args.end(), {"--data-dir", dir, "--read-clock"});
    else
      args.insert(args.end(), {"--cycles", "1"});
    const auto o = e2e::Run(c.program, args);
    EXPECT_EQ(o.exitCode, 2) << c.program << ' ' << c.port << '\n' << o.err;
    EXPECT_NE(o.err.find(c.port), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(c.cause), std::string::npos) << o.err;
  }

  // The server dies in the middle of an archive read: the run ends, no report is written.
  e2e::SimProcess sim({"--baud", "9600"});
  e2e::Ser2net server(sim.path());
  ASSERT_TRUE(server.running());
  e2e::Outcome cut;
  std::thread reader([&] {
    cut = e2e::Run("arcread", {"--port", server.tcpPort(), "--data-dir", dir, "--stamp", "cut",
                               "--read-archive"});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto killed = std::chrono::steady_clock::now();
  server.kill();
  reader.join();
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(3));
  EXPECT_EQ(cut.exitCode, 2) << cut.err;
  EXPECT_NE(cut.err.find(server.tcpPort() + " потеряна"), std::string::npos) << cut.err;
  EXPECT_EQ(Count(cut.err, " потеряна"), 1) << cut.err;  // the run ends once
  for (const auto& report : Reports(dir, "cut")) EXPECT_EQ(report, "");

  // The server is back: the next run works.
  e2e::Ser2net back(sim.path());
  const auto again =
      e2e::Run("arcread", {"--port", back.tcpPort(), "--data-dir", dir, "--read-clock"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  fs::remove_all(dir);
}
