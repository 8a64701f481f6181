/*
 * Implements the test's call-in modem: the constructor starts a thread running run(), which
 * connects to the listener from the chosen source address and to the meter's port, both with
 * retries, sends the first line, then relays bytes both ways in poll turns of at most 20 ms. The
 * thread sets closed_, and other threads read it through waitClosed and closedByListener. The
 * destructor sets stop_, which ends the relay loop at its next turn, and then joins the thread.
 */
#include "tests/call_in_modem.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace e2e {
namespace {

// Two hundred tries 50 ms apart give a listener about 10 s to appear; kTurnMs bounds each poll, so
// stop_ and the keep-alive deadline are checked at least every 20 ms.
constexpr int kConnectTries = 200, kRetryMs = 50, kTurnMs = 20;

// Binds to the source address before connecting so the listener sees it as the caller's peer; port
// 0 in from lets the system pick the local port. On failure the socket is closed and -1 returned.
int ConnectTo(int port, const std::string& source) {
  sockaddr_in from{}, a{};
  from.sin_family = a.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
      connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
    return fd;
  close(fd);
  return -1;
}

int ConnectWithRetries(int port, const std::string& source) {
  for (int i = 0; i < kConnectTries; ++i) {
    if (const int fd = ConnectTo(port, source); fd >= 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
  }
  return -1;
}

// Loops because send may take fewer bytes than asked; MSG_NOSIGNAL makes a closed peer an error
// return instead of SIGPIPE. A zero or negative result gives false with the rest unsent.
bool SendAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Gone without a goodbye: the connection is reset.
void Vanish(int fd) {
  // Linger on with a zero timeout makes close drop unsent data and send a reset instead of a FIN.
  const linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(fd);
}

}  // namespace

CallInModem::CallInModem(int listenerPort, int meterPort, CallInOptions options)
    : listenerPort_(listenerPort), meterPort_(meterPort), options_(std::move(options)) {
  thread_ = std::thread([this] { run(); });
}

CallInModem::~CallInModem() {
  stop_ = true;
  thread_.join();
}

bool CallInModem::waitClosed(int timeoutMs) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!closed_ && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(kTurnMs));
  return closed_;
}

void CallInModem::run() {
  // A failed connection or first line sets closed_, so the loop below never runs.
  const int server = ConnectWithRetries(listenerPort_, options_.source);
  const int meter = ConnectWithRetries(meterPort_, "127.0.0.1");
  if (server < 0 || meter < 0 ||
      !SendAll(server, options_.firstLine.data(), options_.firstLine.size())) {
    closed_ = true;
  }
  using Clock = std::chrono::steady_clock;
  auto nextKeepAlive = Clock::now() + std::chrono::milliseconds(options_.keepAliveMs);
  std::size_t carried = 0;
  bool vanished = false;
  while (!closed_ && !stop_) {
    pollfd fds[2] = {{server, POLLIN, 0}, {meter, POLLIN, 0}};
    poll(fds, 2, kTurnMs);
    char buffer[4096];
    // Any revents, hang-up and errors included, leads to a recv; zero or less from the listener
    // ends the loop.
    if (fds[0].revents) {
      const ssize_t n = recv(server, buffer, sizeof buffer, 0);
      if (n <= 0) closed_ = true;
      else SendAll(meter, buffer, static_cast<std::size_t>(n));
    }
    if (fds[1].revents) {
      const ssize_t n = recv(meter, buffer, sizeof buffer, 0);
      if (n > 0) {
        SendAll(server, buffer, static_cast<std::size_t>(n));
        carried += static_cast<std::size_t>(n);
      }
      // Checked after each meter read, so carried may pass vanishAfter by up to one read: with 37
      // and reads of 11, it breaks at 44, all 44 sent. closed_ stays false after vanishing.
      if (options_.vanishAfter && carried >= options_.vanishAfter) {
        vanished = true;
        break;
      }
    }
    // The first keep-alive is due one interval after connecting, then one interval after each
    // send.
    if (options_.keepAliveMs && Clock::now() >= nextKeepAlive) {
      SendAll(server, options_.keepAliveText.data(), options_.keepAliveText.size());
      nextKeepAlive = Clock::now() + std::chrono::milliseconds(options_.keepAliveMs);
    }
  }
  if (server >= 0) vanished ? Vanish(server) : (void)close(server);
  if (meter >= 0) close(meter);
}

}  // namespace e2e
