#include "platform/qt/qt_network.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QTcpSocket>
#include <QTimer>
#include <utility>

#include "platform/errors.h"
#include "platform/telnet.h"

namespace platform {
namespace {

// Keep-alive probes find a link that died while idle (a GPRS modem out of coverage) within
// about a minute, instead of the system's two hours.
constexpr int kKeepIdleS = 30, kKeepIntervalS = 10, kKeepProbes = 3;

std::string ConnectFailure(const QTcpSocket& socket, const NetworkPort& port) {
  switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
      return "соединение отвергнуто (на порту никто не ждёт)";
    case QAbstractSocket::HostNotFoundError:
      return "узел " + port.host + " не найден";
    case QAbstractSocket::SocketTimeoutError:
      return "нет ответа";
    default:
      return socket.errorString().toStdString();
  }
}

std::string LinkFailure(const QTcpSocket& socket) {
  if (socket.error() == QAbstractSocket::RemoteHostClosedError) return "сервер закрыл соединение";
  return socket.errorString().toStdString();
}

// A client's options: binary both ways and the COM port option on our side; the server may
// suppress go-ahead, as most do.
TelnetOptions ClientOptions() {
  return TelnetOptions({telnet::kBinary, telnet::kSuppressGoAhead, telnet::kComPort},
                       {telnet::kBinary, telnet::kSuppressGoAhead});
}

class NetworkDevice : public SerialDevice {
 public:
  explicit NetworkDevice(NetworkPort port)
      : port_(std::move(port)), name_(port_.text()), options_(ClientOptions()) {
    limit_.setSingleShot(true);
    QObject::connect(&limit_, &QTimer::timeout, [this] {
      fail("Не удалось подключиться к " + name_ + ": нет ответа за " +
           std::to_string(kConnectLimitMs / 1000) + " с");
    });
    QObject::connect(&socket_, &QTcpSocket::connected, [this] { onConnected(); });
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this] {
      drain();
      if (!in_.empty() && onBytesArrived) onBytesArrived();
    });
    QObject::connect(&socket_, &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError) {
      fail(connected_
               ? "Связь с " + name_ + " потеряна: " + LinkFailure(socket_)
               : "Не удалось подключиться к " + name_ + ": " + ConnectFailure(socket_, port_));
    });
  }
  ~NetworkDevice() override { close(); }

  void open(const LineSettings& settings) override {
    if (open_) throw PortError("Порт " + name_ + " уже открыт");
    in_.clear();
    decoder_ = {};
    options_ = ClientOptions();
    asked_ = settings;
    connected_ = false;
    open_ = true;
    note("connecting to " + port_.hostAndPort());
    socket_.connectToHost(QString::fromStdString(port_.host), port_.port);
    limit_.start(kConnectLimitMs);
    // The negotiation and the line settings go first, ahead of any data.
    if (telnetForm())
      sendTelnet(options_.open({telnet::kBinary, telnet::kComPort}, {telnet::kBinary}) +
                 ComPortSettings(settings));
  }
  void close() override {
    if (!open_) return;
    open_ = false;
    limit_.stop();
    // What was written is handed to the system before the socket goes (a stop request).
    if (connected_) socket_.flush();
    socket_.abort();
    note("closed");
  }
  bool isOpen() const override { return open_; }
  void setRts(bool) override {}  // the server or the modem holds the line's control lines
  std::size_t bytesWaiting() override {
    drain();
    return in_.size();
  }
  std::string readAll() override {
    drain();
    return std::exchange(in_, {});
  }
  void write(std::string_view bytes) override {
    if (!open_) throw PortError("Порт " + name_ + " закрыт");
    send(telnetForm() ? TelnetEscape(bytes) : std::string(bytes));
  }

 private:
  bool telnetForm() const { return port_.form == NetworkPort::Form::Rfc2217; }

  void onConnected() {
    connected_ = true;
    limit_.stop();
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    KeepProbes(static_cast<int>(socket_.socketDescriptor()));
    note("connected to " + socket_.peerAddress().toString().toStdString() + " port " +
         std::to_string(socket_.peerPort()));
    socket_.flush();
  }

  // Takes what the socket holds: the line's bytes into in_; Telnet commands are traced and
  // answered.
  void drain() {
    if (!open_) return;
    const QByteArray got = socket_.readAll();
    if (got.isEmpty()) return;
    const std::string_view bytes(got.constData(), static_cast<std::size_t>(got.size()));
    if (!telnetForm()) {
      in_.append(bytes);
      return;
    }
    std::vector<TelnetEvent> events;
    in_ += decoder_.feed(bytes, events);
    if (events.empty()) return;
    note("< " + DescribeTelnetBurst(events));
    std::string answers;
    for (const auto& e : events) {
      answers += options_.answer(e);
      if (const std::string refused = ComPortSettingRefused(e, asked_); !refused.empty()) {
        note(refused);
        if (onWarning) onWarning(refused);
      }
    }
    if (!answers.empty()) sendTelnet(answers);
  }

  // Sends Telnet commands, traced as one line.
  void sendTelnet(const std::string& bytes) {
    std::vector<TelnetEvent> commands;
    TelnetDecoder().feed(bytes, commands);
    note("> " + DescribeTelnetBurst(commands));
    send(bytes);
  }

  void send(const std::string& bytes) {
    const auto n = socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
    if (n != static_cast<qint64>(bytes.size()))
      throw PortError("Ошибка записи в " + name_ + ": " + socket_.errorString().toStdString());
    if (connected_) socket_.flush();  // out now, not at the next turn of the event loop
  }

  void fail(const std::string& message) {
    if (!open_) return;
    note(message);
    close();
    if (onLost) onLost(message);
  }

  void note(const std::string& text) {
    if (onNote) onNote(text);
  }

  NetworkPort port_;
  std::string name_;
  QTcpSocket socket_;
  QTimer limit_;
  bool open_ = false, connected_ = false;
  std::string in_;  // the line's bytes received and not yet read
  TelnetDecoder decoder_;
  TelnetOptions options_;
  LineSettings asked_;  // what the COM port commands asked the server for
};

}  // namespace

void KeepProbes(int socketFd) {
  const int on = 1;
  ::setsockopt(socketFd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  for (const auto& [option, value] : {std::pair{TCP_KEEPIDLE, kKeepIdleS},
                                      {TCP_KEEPINTVL, kKeepIntervalS},
                                      {TCP_KEEPCNT, kKeepProbes}})
    ::setsockopt(socketFd, IPPROTO_TCP, option, &value, sizeof value);
}

std::unique_ptr<SerialDevice> OpenNetworkDevice(const NetworkPort& port) {
  return std::make_unique<NetworkDevice>(port);
}

}  // namespace platform
