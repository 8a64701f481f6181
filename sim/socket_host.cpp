/*
 * Serves a PtyHost's line over TCP. Listen() binds a non-blocking listener, and acceptClient()
 * swaps in each new client. onClientReadable() drains that client into take(). take() hands raw
 * bytes to host_.receive(), or in Telnet mode decodes them, answers each negotiation event and
 * passes only the remaining data on. lineOut() and send() carry the meter's output back to the
 * client, escaped in Telnet mode.
 */
#include "sim/socket_host.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/errors.h"

namespace sim {

using namespace platform;

namespace {

// A server's options: binary both ways; the client may use the COM port option.
std::unique_ptr<TelnetOptions> ServerOptions() {
  return std::make_unique<TelnetOptions>(
      std::set<std::uint8_t>{telnet::kBinary, telnet::kSuppressGoAhead},
      std::set<std::uint8_t>{telnet::kBinary, telnet::kSuppressGoAhead, telnet::kComPort});
}

int Listen(const NetworkPort& where) {
  const auto fail = [&](const std::string& why) {
    // It returns the error instead of throwing it, so each call site writes throw fail(...).
    return PortError("Не удалось слушать " + where.text() + ": " + why);
  };
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const int e = getaddrinfo(where.host.c_str(), std::to_string(where.port).c_str(), &hints, &found);
  if (e != 0) throw fail(gai_strerror(e));
  std::string why = "нет адреса";
  int fd = -1;
  // Tries each resolved address until one both binds and listens. why keeps the last bind or
  // listen error; it keeps its default text when only socket() failed.
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 4) != 0) {
      why = std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) throw fail(why);
  return fd;
}

}  // namespace

SocketHost::SocketHost(EventLoop& loop, PtyHost& host, const NetworkPort& where)
    : loop_(loop),
      host_(host),
      telnet_(where.form == NetworkPort::Form::Rfc2217),
      listener_(Listen(where)) {
  listenWatch_ = loop_.watchReadable(listener_, [this] { acceptClient(); });
}

SocketHost::~SocketHost() {
  dropClient();
  loop_.cancel(listenWatch_);
  ::close(listener_);
}

void SocketHost::acceptClient() {
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  // A new client takes the line; the previous client's socket is closed first.
  dropClient();
  client_ = fd;
  const int on = 1;
  ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  clientWatch_ = loop_.watchReadable(client_, [this] { onClientReadable(); });
  if (!telnet_) return;
  // The decoder and the negotiation state start afresh for each client, so a previous client's
  // partial sequence or agreed options do not carry over.
  decoder_ = {};
  options_ = ServerOptions();
  send(options_->open({telnet::kBinary}, {telnet::kBinary}));
}

void SocketHost::onClientReadable() {
  char buf[4096];
  std::string got;
  for (;;) {
    const ssize_t n = ::recv(client_, buf, sizeof buf, 0);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const bool gone = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    // Bytes read before a close or an error are still delivered before the client is dropped.
    if (!got.empty()) take(got);
    if (gone) dropClient();
    return;
  }
}

void SocketHost::take(const std::string& bytes) {
  if (!telnet_) return host_.receive(bytes);
  std::vector<TelnetEvent> events;
  const std::string data = decoder_.feed(bytes, events);
  for (const auto& e : events) {
    // Each event's negotiation answer and COM port reply go out together in one send.
    send(options_->answer(e) + ComPortReply(e));
    // Only a nonzero speed from the event is reported.
    if (const std::uint32_t baud = ComPortBaud(e); baud && onSpeedAsked) onSpeedAsked(baud);
  }
  if (!data.empty()) host_.receive(data);
}

// In Telnet mode the meter's bytes are escaped so that the client does not read them as Telnet
// commands.
void SocketHost::lineOut(const std::string& bytes) { send(telnet_ ? TelnetEscape(bytes) : bytes); }

void SocketHost::dropClient() {
  // Returns at once without a client, so the destructor and acceptClient() may call it at any
  // time.
  if (client_ < 0) return;
  loop_.cancel(clientWatch_);
  ::close(client_);
  client_ = -1;
}

void SocketHost::send(const std::string& bytes) {
  // Like a line that nobody reads, a client that does not take its bytes loses them.
  if (client_ < 0 || bytes.empty()) return;
  [[maybe_unused]] const ssize_t n =
      ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace sim
