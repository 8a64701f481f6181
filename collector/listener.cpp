#include "collector/listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <utility>

#include "archive/device_clock.h"
#include "collector/keep_alive.h"
#include "collector/node_turn.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/qt/qt_network.h"
#include "platform/system_error.h"
#include "platform/trace.h"

namespace collector {
namespace {

constexpr int kBacklog = 1024;

bool Printable(char c) { return c >= 0x20 && c <= 0x7E; }

// A peer's address as one text: an IPv4 client of a dual-stack socket as IPv4.
QHostAddress PlainAddress(const QHostAddress& address) {
  bool v4 = false;
  const quint32 ip4 = address.toIPv4Address(&v4);
  return v4 ? QHostAddress(ip4) : address;
}

std::string AddressText(const QHostAddress& address) {
  return PlainAddress(address).toString().toStdString();
}

std::string PeerText(const QTcpSocket& socket) {
  const QHostAddress address = PlainAddress(socket.peerAddress());
  const std::string host = address.toString().toStdString();
  const std::string port = std::to_string(socket.peerPort());
  return address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + host + "]:" + port
                                                              : host + ":" + port;
}

std::pair<QHostAddress, int> Network(const std::string& cidr) {
  const std::string text = cidr.find('/') == std::string::npos
                               ? cidr + (cidr.find(':') == std::string::npos ? "/32" : "/128")
                               : cidr;
  return QHostAddress::parseSubnet(QString::fromStdString(text));
}

// "[HOST:]PORT" as host and port; an empty host is every address.
std::pair<std::string, std::string> HostAndPort(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return {"", address};
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return {host, address.substr(colon + 1)};
}

// A listening socket on the address, its port shared with other listeners.
int ListeningSocket(const std::string& address) {
  const auto [host, port] = HostAndPort(address);
  addrinfo hints{};
  hints.ai_family = host.empty() ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0)
    throw platform::PortError("--listen " + address + ": " + ::gai_strerror(rc));
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, ::freeaddrinfo);
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw platform::PortError("--listen " + address + ": " + platform::SystemErrorText(errno));
  const int on = 1, off = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  if (found->ai_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0) {
    const int error = errno;
    ::close(fd);
    throw platform::PortError("--listen " + address + ": " + platform::SystemErrorText(error));
  }
  return fd;
}

// Whether a connection's first line has come already: such a connection waits for nothing,
// and a fleet that calls at once, or from one address behind a NAT, is not turned away by the
// limits of those that wait.
bool IdentificationCame(int fd) {
  char first[kLongestId + 1];
  const ssize_t got = ::recv(fd, first, sizeof first, MSG_PEEK | MSG_DONTWAIT);
  return got > 0 && std::any_of(first, first + got, [](char c) { return c == '\r' || c == '\n'; });
}

}  // namespace

std::optional<std::string> IdentificationOf(const std::string& line) {
  if (line.size() > kLongestId) return std::nullopt;
  if (!std::all_of(line.begin(), line.end(), Printable)) return std::nullopt;
  const auto first = line.find_first_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

void CheckNetworkText(const std::string& cidr) {
  if (Network(cidr).second < 0)
    throw platform::ConversionError("--allow: «" + cidr + "» не сеть (адрес/длина префикса)");
}

// The connection's socket as the call's port. Closing it lets the socket be: the connection
// outlives the read.
class Listener::SocketDevice : public platform::SerialDevice {
 public:
  SocketDevice(QTcpSocket& socket, KeepAliveFilter& keepAlive)
      : socket_(socket), keepAlive_(keepAlive) {
    links_[0] = QObject::connect(&socket_, &QTcpSocket::readyRead, [this] {
      drain();
      if (open_ && !in_.empty() && onBytesArrived) onBytesArrived();
    });
    links_[1] = QObject::connect(&socket_, &QTcpSocket::disconnected, [this] {
      lose("модем закрыл соединение");
    });
    links_[2] = QObject::connect(&socket_, &QTcpSocket::errorOccurred,
                                 [this](QAbstractSocket::SocketError) {
                                   lose(socket_.errorString().toStdString());
                                 });
  }
  ~SocketDevice() override {
    for (const auto& link : links_) QObject::disconnect(link);
  }
  void open(const platform::LineSettings&) override {
    if (socket_.state() != QAbstractSocket::ConnectedState)
      throw platform::PortError("модем отключился");
    keepAlive_.learn(socket_.readAll().toStdString());  // what came before the read
    in_.clear();
    open_ = true;
  }
  void close() override { open_ = false; }
  bool isOpen() const override { return open_; }
  void setRts(bool) override {}
  std::size_t bytesWaiting() override {
    drain();
    return in_.size();
  }
  std::string readAll() override {
    drain();
    return std::exchange(in_, {});
  }
  // Straight to the socket while Qt holds nothing of it back: Qt's own write turns the
  // socket's write watch on and off for every request, and its event dispatcher looks for that
  // watch among the watches of every connection. What the socket does not take goes Qt's way.
  void write(std::string_view bytes) override {
    if (!open_) throw platform::PortError("запись модему не удалась: соединение закрыто");
    if (socket_.bytesToWrite() == 0) {
      const ssize_t sent = ::send(static_cast<int>(socket_.socketDescriptor()), bytes.data(),
                                  bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) bytes.remove_prefix(static_cast<std::size_t>(sent));
      if (bytes.empty()) return;
    }
    if (socket_.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
        static_cast<qint64>(bytes.size()))
      throw platform::PortError("запись модему не удалась: " +
                                socket_.errorString().toStdString());
    socket_.flush();
  }

 private:
  // The meter's bytes that the socket holds, the modem's keep-alive texts taken out.
  void drain() {
    if (!open_) return;
    const QByteArray got = socket_.readAll();
    if (!got.isEmpty())
      in_ += keepAlive_.pass({got.constData(), static_cast<std::size_t>(got.size())});
  }

  void lose(const std::string& message) {
    if (!open_) return;
    open_ = false;
    if (onLost) onLost("связь с модемом потеряна: " + message);
  }

  QTcpSocket& socket_;
  KeepAliveFilter& keepAlive_;
  std::string in_;
  bool open_ = false;
  QMetaObject::Connection links_[3];
};

struct Listener::Connection {
  std::uint64_t key = 0;
  std::unique_ptr<QTcpSocket> socket;
  std::string peer;     // address and port
  std::string address;  // the peer's address alone
  State state = State::Identifying;
  std::string firstLine;  // the identification so far
  std::size_t node = 0;   // index into nodes_, once identified
  bool identified = false;
  platform::TaskId timer = 0;  // the id wait, or the next look at a kept connection
  std::unique_ptr<NodeCall> call;
  std::int64_t startedMs = 0;
  KeepAliveFilter keepAlive;  // learnt from what the modem sends outside the reads
};

Listener::Listener(platform::EventLoop& loop, store::StoreRunner& db, std::vector<Node> nodes,
                   ListenSettings settings)
    : loop_(loop), db_(db), nodes_(std::move(nodes)), settings_(std::move(settings)) {
  for (std::size_t i = 0; i < nodes_.size(); ++i)
    if (!nodes_[i].id.empty()) byId_.emplace(nodes_[i].id, i);
  keep_ = loop_.schedule(store::kKeepClaimsMs, [this] { keepClaims(); });
}

Listener::~Listener() {
  if (keep_) loop_.cancel(keep_);
  for (auto& [key, c] : connections_) {
    if (c.timer) loop_.cancel(c.timer);
    c.call.reset();
    c.socket->disconnect();
    c.socket->abort();
  }
}

void Listener::listen(const std::string& address) { adopt(ListeningSocket(address)); }

void Listener::adopt(int listeningFd) {
  auto server = std::make_unique<QTcpServer>();
  server->setMaxPendingConnections(kBacklog);
  if (!server->setSocketDescriptor(listeningFd)) {
    ::close(listeningFd);
    throw platform::PortError("сокет " + std::to_string(listeningFd) + " не слушает: " +
                              server->errorString().toStdString());
  }
  serve(std::move(server));
}

void Listener::serve(std::unique_ptr<QTcpServer> server) {
  QTcpServer& s = *server;
  QObject::connect(&s, &QTcpServer::newConnection, [this, &s] { accepted(s); });
  QObject::connect(&s, &QTcpServer::acceptError, [this, &s](QAbstractSocket::SocketError) {
    // Out of descriptors: accepting waits a moment instead of spinning on the error.
    if (onMessage) onMessage("приём соединений: " + s.errorString().toStdString());
    s.pauseAccepting();
    loop_.schedule(1000, [&s] { s.resumeAccepting(); });
  });
  servers_.push_back(std::move(server));
}

// --- a new connection ---

void Listener::accepted(QTcpServer& server) {
  while (QTcpSocket* raw = server.nextPendingConnection()) {
    std::unique_ptr<QTcpSocket> socket(raw);
    socket->setParent(nullptr);
    const QHostAddress peer = PlainAddress(socket->peerAddress());
    const std::string address = AddressText(peer);
    const bool allowed =
        settings_.allow.empty() ||
        std::any_of(settings_.allow.begin(), settings_.allow.end(),
                    [&peer](const std::string& cidr) { return peer.isInSubnet(Network(cidr)); });
    const bool waitingFull =
        pending_ >= settings_.maxPending || pendingByPeer_[address] >= kPendingPerPeer;
    if (stopping_ || !allowed ||
        (waitingFull && !IdentificationCame(static_cast<int>(socket->socketDescriptor())))) {
      if (pendingByPeer_[address] == 0) pendingByPeer_.erase(address);
      socket->abort();
      continue;
    }
    platform::KeepProbes(static_cast<int>(socket->socketDescriptor()));
    const std::uint64_t key = nextKey_++;
    Connection& c = connections_[key];
    c.key = key;
    c.socket = std::move(socket);
    c.peer = PeerText(*c.socket);
    c.address = address;
    ++pending_;
    ++pendingByPeer_[address];
    c.timer = loop_.schedule(settings_.idWaitMs, [this, key] {
      if (Connection* late = find(key)) late->timer = 0;
      close(key);
    });
    QObject::connect(c.socket.get(), &QTcpSocket::readyRead, [this, key] {
      Connection* c = find(key);
      if (!c) return;
      if (c->state == State::Identifying) return identifying(*c);
      if (c->state != State::Reading) c->keepAlive.learn(c->socket->readAll().toStdString());
    });
    QObject::connect(c.socket.get(), &QTcpSocket::disconnected, [this, key] {
      // A read under way hears of it through its port and ends first.
      Connection* c = find(key);
      if (c && c->state != State::Reading) loop_.schedule(0, [this, key] { close(key); });
    });
    if (c.socket->bytesAvailable() > 0) identifying(c);
  }
}

// The first line, taken as it comes; a line too long is refused before it ends.
void Listener::identifying(Connection& c) {
  const QByteArray got = c.socket->read(static_cast<qint64>(kLongestId + 1 - c.firstLine.size()));
  c.firstLine.append(got.constData(), static_cast<std::size_t>(got.size()));
  const auto end = c.firstLine.find_first_of("\r\n");
  if (end == std::string::npos) {
    if (c.firstLine.size() > kLongestId) close(c.key);
    return;
  }
  const std::optional<std::string> id = IdentificationOf(c.firstLine.substr(0, end));
  identified(c, id.value_or(""));
}

// An identification names a node, or the connection ends. Every identification given is noted.
void Listener::identified(Connection& c, const std::string& id) {
  if (c.timer) loop_.cancel(c.timer);
  c.timer = 0;
  --pending_;
  if (--pendingByPeer_[c.address] == 0) pendingByPeer_.erase(c.address);
  c.state = State::Idle;
  const auto known = byId_.find(id);
  if (!id.empty()) noteArrival(c, id, known == byId_.end() ? nullptr : &nodes_[known->second]);
  if (known == byId_.end()) return close(c.key);
  c.node = known->second;
  c.identified = true;
  c.keepAlive.learn(c.socket->readAll().toStdString());
  const auto holder = holders_.find(c.node);
  if (holder != holders_.end()) {
    Connection* earlier = find(holder->second);
    if (earlier && earlier->state != State::Idle) return close(c.key);  // its read is under way
    // A modem reconnects after a silent drop: the earlier socket may be half-open.
    close(holder->second);
  }
  holders_[c.node] = c.key;
  db_.post([number = nodes_[c.node].number, peer = c.peer](store::Store& db) {
    db.noteModemLink(number, peer);
  });
  claim(c);
}

void Listener::noteArrival(const Connection& c, const std::string& id, const Node* node) {
  const std::optional<int> number = node ? std::optional<int>(node->number) : std::nullopt;
  db_.post([peer = c.address, id, number, seen = PcMoment(loop_.now())](store::Store& db) {
    db.noteArrival(peer, id, number, seen);
  });
}

// --- the read ---

// The node is read unless a call of it ended ok within the re-read time, or another collector
// holds it.
void Listener::claim(Connection& c) {
  c.state = State::Claiming;
  auto answer = std::make_shared<ClaimAnswer>();
  const double since = loop_.now() - static_cast<double>(settings_.rereadAfterMs) / 86400000.0;
  const int number = nodes_[c.node].number;
  db_.post(ClaimJob(answer, number, PcMoment(since), loop_.now()),
           [this, key = c.key, number, answer](const store::StoreError* failure) {
             Connection* c = find(key);
             if (!c || stopping_) {
               if (answer->claimed) db_.post([number](store::Store& db) { db.releaseNode(number); });
               return stopIfDone();
             }
             if (failure && onMessage) onMessage(failure->what());
             if (failure || !answer->claimed)
               return rest(*c, std::clamp(settings_.rereadAfterMs, kShortestRecheckMs,
                                          kLongestRecheckMs));
             read(*c, *answer);
           });
}

void Listener::read(Connection& c, const ClaimAnswer& answer) {
  c.state = State::Reading;
  c.startedMs = loop_.monotonicMs();
  Node node = nodes_[c.node];
  node.port = "call-in:" + c.peer;
  platform::DeviceFactory ports = [&socket = *c.socket, &keepAlive = c.keepAlive](
                                      const std::string&) {
    return std::make_unique<SocketDevice>(socket, keepAlive);
  };
  if (!settings_.traceDir.empty())
    ports = platform::TraceToFile(
        ports, settings_.traceDir + "/" + std::to_string(node.number) + "_" +
                   archive::FileStamp(platform::DecodeDateTime(loop_.now())) + "_in.trace");
  c.call = std::make_unique<NodeCall>(loop_, ports, node.port, node, settings_.call,
                                      answer.history());
  c.call->start([this, key = c.key](CallResult result) { callEnded(key, std::move(result)); });
}

// The reports and the call stored as for a dialled call; then the connection rests or ends.
void Listener::callEnded(std::uint64_t key, CallResult result) {
  Connection& c = *find(key);
  c.state = State::Idle;
  loop_.schedule(0, [call = std::shared_ptr<NodeCall>(std::move(c.call))] {});
  const Node& node = nodes_[c.node];
  const bool readOk = !result.interrupted && result.call.outcome == store::Outcome::Ok;
  if (result.interrupted) {
    db_.post([number = node.number](store::Store& db) { db.releaseNode(number); });
  } else {
    auto ended = std::make_shared<CallResult>(std::move(result));
    if (const auto failure = WriteReportsOf(settings_.dataDir, *ended); failure && onMessage)
      onMessage(*failure);
    CallLine line{node.number, node.name, ended->call.outcome, ended->call.records,
                  static_cast<double>(loop_.monotonicMs() - c.startedMs) / 1000,
                  ended->call.error};
    ++storing_;
    db_.post(StoreJob(&ended->call),
             [this, ended, line, peer = c.peer](const store::StoreError* failure) mutable {
               --storing_;
               if (failure) {
                 if (onMessage) onMessage(failure->what());
                 if (line.outcome == store::Outcome::Ok) {
                   line.outcome = store::Outcome::DbError;
                   line.error = failure->what();
                 }
                 db_.post([number = line.node](store::Store& db) { db.releaseNode(number); });
               }
               if (onCall) onCall(line, peer);
               stopIfDone();
             });
  }
  const bool open = c.socket->state() == QAbstractSocket::ConnectedState;
  if (stopping_ || !open || !settings_.keepOpen) return close(key);
  rest(c, readOk ? std::max(settings_.rereadAfterMs, kShortestRecheckMs) : kShortestRecheckMs);
}

// A connection whose node needs no read now: kept and looked at again later, or closed.
void Listener::rest(Connection& c, std::int64_t recheckMs) {
  c.state = State::Idle;
  if (!settings_.keepOpen) return close(c.key);
  c.keepAlive.learn(c.socket->readAll().toStdString());
  c.timer = loop_.schedule(recheckMs, [this, key = c.key] {
    Connection* c = find(key);
    if (!c) return;
    c->timer = 0;
    claim(*c);
  });
}

// --- the end of a connection ---

void Listener::close(std::uint64_t key) {
  const auto it = connections_.find(key);
  if (it == connections_.end()) return;
  Connection& c = it->second;
  if (c.state == State::Reading) return c.call->interrupt();  // closed once the read has ended
  if (c.timer) loop_.cancel(c.timer);
  if (c.state == State::Identifying) {
    --pending_;
    if (--pendingByPeer_[c.address] == 0) pendingByPeer_.erase(c.address);
  }
  if (c.identified) {
    const auto holder = holders_.find(c.node);
    if (holder != holders_.end() && holder->second == key) {
      holders_.erase(holder);
      db_.post([number = nodes_[c.node].number](store::Store& db) { db.dropModemLink(number); });
    }
  }
  QTcpSocket* socket = c.socket.release();
  socket->disconnect();
  socket->abort();
  socket->deleteLater();
  connections_.erase(it);
  stopIfDone();
}

Listener::Connection* Listener::find(std::uint64_t key) {
  const auto it = connections_.find(key);
  return it == connections_.end() ? nullptr : &it->second;
}

void Listener::keepClaims() {
  keep_ = loop_.schedule(store::kKeepClaimsMs, [this] { keepClaims(); });
  db_.post([](store::Store& db) {
    db.keepClaims();
    db.keepModemLinks();
  });
}

std::vector<int> Listener::connectedNodes() const {
  std::vector<int> numbers;
  for (const auto& [node, key] : holders_) numbers.push_back(nodes_[node].number);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

void Listener::stop() {
  if (stopping_) return;
  stopping_ = true;
  servers_.clear();
  std::vector<std::uint64_t> keys;
  for (const auto& [key, c] : connections_) keys.push_back(key);
  for (const std::uint64_t key : keys) close(key);
  stopIfDone();
}

void Listener::stopIfDone() {
  if (!stopping_ || !connections_.empty() || storing_ > 0 || !keep_) return;
  loop_.cancel(keep_);
  keep_ = 0;
  // The claims let go above are asked of the database before the end is told.
  db_.post([](store::Store&) {}, [this](const store::StoreError*) {
    if (onStopped) onStopped();
  });
}

}  // namespace collector
