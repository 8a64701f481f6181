/*
 * A simulated modem that calls in to a server over TCP and relays bytes between the socket and a
 * simulated Meter, together with a fleet of such modems. CallInModem connects, sends its id line,
 * passes the server's bytes to the meter and the meter's replies back, paced to the meter's speed
 * through LinePacers when that speed gives a byte time. It reconnects after failures, sends
 * keep-alive text, and can drop off silently after a set number of bytes or while a reading is
 * under way. Outgoing bytes collect in out_ and leave through non-blocking sends, retried by
 * timer. CallInFleet owns the meters and the modems and destroys the modems first.
 */
#include "sim/call_in.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "platform/errors.h"
#include "platform/system_error.h"

namespace sim {
namespace {

constexpr int kConnectWaitSec = 5;
// The most unsent bytes kept when the server stops reading; older bytes beyond it are dropped.
constexpr std::size_t kMaxBacklog = 64 * 1024;
constexpr int kRetryWriteMs = 10;
// Server bytes that come after at least this much silence are taken as a new read, and the meter's
// archive is brought up to date first.
constexpr std::int64_t kQuietBeforeReadMs = 1000;

// A connected socket to host:port, non-blocking from then on; -1 and errno when none could be
// made. The connect itself waits (at most kConnectWaitSec): on the loopback and a LAN it is
// over at once.
// The socket bound to the IPv4 address `source`; false and errno when it cannot be.
bool BindTo(int fd, const std::string& source) {
  // Only an IPv4 source can be bound; bad text sets errno to EINVAL so that the caller's
  // SystemErrorText has a cause to name.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (::inet_pton(AF_INET, source.c_str(), &a.sin_addr) != 1) {
    errno = EINVAL;
    return false;
  }
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

int ConnectTo(const std::string& host, std::uint16_t port, const std::string& source,
              std::string& why) {
  addrinfo hints{};
  // With a source address only IPv4 results are asked for, since BindTo binds only IPv4.
  hints.ai_family = source.empty() ? AF_UNSPEC : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int e = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (e != 0) {
    why = gai_strerror(e);
    return -1;
  }
  int fd = -1;
  why = "нет адреса";
  // Tries each resolved address in turn until one connects; `why` keeps the cause of the last
  // failure.
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      why = platform::SystemErrorText(errno);
      continue;
    }
    const timeval wait{kConnectWaitSec, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if ((!source.empty() && !BindTo(fd, source)) || ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      why = platform::SystemErrorText(errno);
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) return -1;
  // TCP_NODELAY sends short replies at once instead of holding them back to coalesce; the socket
  // then goes non-blocking for the event loop's recv and send.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

}  // namespace

bool ParseCallInAddress(const std::string& text, CallInOptions& options) {
  // Reuses the network port parser by prefixing "tcp:", so the address takes the same host:port
  // forms; on failure `options` is left untouched.
  const auto port = platform::ParseNetworkPort("tcp:" + text);
  if (!port) return false;
  options.host = port->host;
  options.port = port->port;
  return true;
}

CallInModem::CallInModem(platform::EventLoop& loop, Meter& meter, CallInOptions options)
    : loop_(loop), meter_(meter), options_(std::move(options)), archivedUntil_(loop.now()),
      vanishAfter_(options_.vanishAfter) {
  // Pacers exist only when the meter's speed gives a positive byte time; without them bytes pass
  // straight through.
  if (const std::int64_t byteNs = ByteNs(meter_.options().baud); byteNs > 0) {
    toMeter_ = std::make_unique<LinePacer>(loop_, [this](const std::string& b) { meter_.receive(b); });
    toServer_ = std::make_unique<LinePacer>(loop_, [this](const std::string& b) { write(b); });
    toMeter_->setByteNs(byteNs);
    toServer_->setByteNs(byteNs);
  }
  meter_.send = [this](const std::string& bytes) { fromMeter(bytes); };
}

CallInModem::~CallInModem() {
  // Unhooks the meter first, then cancels the pending call and every task of the connection, and
  // only then closes the live socket and the abandoned ones.
  meter_.send = nullptr;
  if (callTask_) loop_.cancel(callTask_);
  forgetConnection();
  if (socket_ >= 0) ::close(socket_);
  for (int fd : abandoned_) ::close(fd);
}

void CallInModem::tell(const std::string& text) const {
  if (say) say(text);
}

void CallInModem::connect() {
  // Zeroed first because this runs as that very task; a failure may then schedule a new one.
  callTask_ = 0;
  std::string why;
  socket_ = ConnectTo(options_.host, options_.port, options_.source, why);
  const std::string where = options_.host + ":" + std::to_string(options_.port);
  if (socket_ < 0) {
    tell("нет соединения с " + where + ": " + why);
    if (options_.reconnectSec >= 0) callAgainAfter(options_.reconnectSec * 1000LL);
    return;
  }
  ++made_;
  // Per-connection baselines: fromServer_ counts bytes toward vanishAfter_, repliesAtConnect_ is
  // the start for reconnecting during a reading.
  fromServer_ = 0;
  repliesAtConnect_ = meter_.counters().replies;
  tell("соединение с " + where);
  watch_ = loop_.watchReadable(socket_, [this] { onReadable(); });
  const auto sendId = [this] {
    idTask_ = 0;
    write(options_.id + "\r\n");
  };
  if (options_.idLateMs > 0)
    idTask_ = loop_.schedule(options_.idLateMs, sendId);
  else
    sendId();
  if (options_.keepAliveSec > 0)
    keepAliveTask_ = loop_.schedule(options_.keepAliveSec * 1000LL, [this] { keepAlive(); });
}

void CallInModem::onReadable() {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(socket_, buf, sizeof buf, 0);
    if (n > 0) {
      fromServer(std::string(buf, static_cast<std::size_t>(n)));
      // The socket is gone, or it is drained: the watch calls again when more comes.
      if (socket_ < 0 || static_cast<std::size_t>(n) < sizeof buf) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // recv returning 0 is the server's orderly close; any other failure names errno.
    ended(n == 0 ? "сервер закрыл соединение" : "соединение оборвано: " +
                                                     platform::SystemErrorText(errno));
    return;
  }
}

void CallInModem::fromServer(const std::string& bytes) {
  const std::int64_t now = loop_.monotonicMs();
  if (lastHeardMs_ < 0 || now - lastHeardMs_ >= kQuietBeforeReadMs) runArchiveOn();
  lastHeardMs_ = now;
  std::string passed = bytes;
  // With vanishAfter_ at 100, fromServer_ at 90 and a 20-byte chunk, only 10 bytes are passed on,
  // fromServer_ reaches 100, and the modem vanishes.
  const bool vanishing =
      vanishAfter_ >= 0 && fromServer_ + static_cast<long>(bytes.size()) >= vanishAfter_;
  if (vanishing) passed.resize(static_cast<std::size_t>(vanishAfter_ - fromServer_));
  fromServer_ += static_cast<long>(passed.size());
  if (!passed.empty()) {
    if (toMeter_)
      toMeter_->push(passed);
    else
      meter_.receive(passed);
  }
  if (!vanishing) return;
  vanishAfter_ = -1;  // once: the modem that comes back works
  vanish("пропал без FIN после " + std::to_string(fromServer_) + " байт");
  if (options_.reconnectSec >= 0) callAgainAfter(options_.reconnectSec * 1000LL);
}

void CallInModem::runArchiveOn() {
  // Copies the meter's memory, extends its archive over the time since the last extension, and
  // sets it back; a time not past archivedUntil_ is skipped so no interval is archived twice.
  const double now = loop_.now();
  if (now <= archivedUntil_) return;
  MeterMemory memory = meter_.memory();
  ExtendArchive(memory, archivedUntil_, now);
  meter_.setMemory(std::move(memory));
  archivedUntil_ = now;
}

void CallInModem::fromMeter(const std::string& bytes) {
  if (socket_ < 0) return;  // nobody to tell: the line's bytes are lost
  if (toServer_)
    toServer_->push(bytes);
  else
    write(bytes);
  // Fires once per modem, since the flag is never reset, after kRepliesBeforeReconnect replies on
  // the current connection; the modem vanishes and calls again at once.
  if (options_.reconnectWhileReading && !reconnectedWhileReading_ &&
      meter_.counters().replies - repliesAtConnect_ >= kRepliesBeforeReconnect) {
    reconnectedWhileReading_ = true;
    vanish("переподключение во время чтения");
    callAgainAfter(0);
  }
}

void CallInModem::write(const std::string& bytes) {
  // Without a socket the bytes are dropped, not kept for the next connection.
  if (socket_ < 0) return;
  out_ += bytes;
  flush();
}

void CallInModem::flush() {
  while (!out_.empty()) {
    const ssize_t n = ::send(socket_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Keeps the newest kMaxBacklog bytes: with 70000 pending, the last 65536 remain. At most one
    // retry task is pending at a time.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The server does not read: keep a bounded backlog and try again a little later.
      if (out_.size() > kMaxBacklog) out_.erase(0, out_.size() - kMaxBacklog);
      if (!retryTask_)
        retryTask_ = loop_.schedule(kRetryWriteMs, [this] {
          retryTask_ = 0;
          flush();
        });
      return;
    }
    out_.clear();  // the connection failed; its reading end says how
    return;
  }
}

void CallInModem::keepAlive() {
  // Reschedules itself before writing, so keep-alives go on at the same interval for as long as
  // the connection lasts.
  keepAliveTask_ = loop_.schedule(options_.keepAliveSec * 1000LL, [this] { keepAlive(); });
  // Replies leave the pacer whole: between two of them the text is never inside one.
  write(options_.keepAliveText);
}

void CallInModem::ended(const std::string& why) {
  tell(why);
  forgetConnection();
  ::close(socket_);
  socket_ = -1;
  if (options_.reconnectSec >= 0) callAgainAfter(options_.reconnectSec * 1000LL);
}

void CallInModem::vanish(const std::string& why) {
  tell(why);
  forgetConnection();
  // Kept open, never read or written again: the server sees neither FIN nor reset.
  abandoned_.push_back(socket_);
  socket_ = -1;
}

// Stops everything the current connection had under way, bytes on the line included; the
// socket itself is the caller's.
void CallInModem::forgetConnection() {
  if (toMeter_) toMeter_->clear();
  if (toServer_) toServer_->clear();
  // Each id is zeroed so later checks, such as retryTask_ in flush, see nothing pending; callTask_
  // is left alone, so a scheduled reconnect survives.
  for (platform::TaskId* task : {&watch_, &idTask_, &keepAliveTask_, &retryTask_}) {
    if (*task) loop_.cancel(*task);
    *task = 0;
  }
  out_.clear();
}

void CallInModem::callAgainAfter(std::int64_t ms) {
  // At most one reconnect is pending; a second request while one waits keeps the earlier time.
  if (callTask_) return;
  callTask_ = loop_.schedule(ms, [this] { connect(); });
}

std::string CallInFleet::LoopbackSource(int n) {
  return "127.1." + std::to_string((n >> 8) & 0xFF) + "." + std::to_string(n & 0xFF);
}

std::string CallInFleet::IdOf(const std::string& idPattern, int n) {
  // The pattern must hold exactly one %d: "M%d" with 7 gives "M7"; none, or two, throws.
  const std::size_t at = idPattern.find("%d");
  if (at == std::string::npos || idPattern.find("%d", at + 2) != std::string::npos)
    throw std::invalid_argument("в шаблоне «" + idPattern + "» нужно ровно одно %d");
  return idPattern.substr(0, at) + std::to_string(n) + idPattern.substr(at + 2);
}

CallInFleet::CallInFleet(platform::EventLoop& loop, const CallInFleetOptions& fleet,
                         const CallInOptions& options, const SimOptions& meterOptions) {
  IdOf(fleet.idPattern, 1);  // a bad pattern fails before any modem calls
  for (int n = fleet.first; n < fleet.first + fleet.modems; ++n) {
    CallInOptions own = options;
    own.id = IdOf(fleet.idPattern, n);
    if (fleet.spreadSources) own.source = LoopbackSource(n);
    meters_.push_back(MakeFleetMeter(loop, own.id, meterOptions));
    modems_.push_back(std::make_unique<CallInModem>(loop, *meters_.back(), own));
    // Prefixes each message with the modem's id; the lambda captures the fleet, which owns the
    // modem and so outlives it.
    modems_.back()->say = [this, id = own.id](const std::string& text) {
      if (say) say(id + ": " + text);
    };
  }
}

void CallInFleet::start() {
  for (auto& modem : modems_) modem->start();
}

CallInFleet::~CallInFleet() {
  modems_.clear();  // before their meters
}

std::size_t CallInFleet::connected() const {
  return static_cast<std::size_t>(std::count_if(
      modems_.begin(), modems_.end(), [](const auto& m) { return m->connected(); }));
}

}  // namespace sim
