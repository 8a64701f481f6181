#pragma once
// A GPRS/LTE modem in client mode with the simulated meter behind it (tm517sim --call-in): it
// connects out to a collector's listener, sends its identification as the first line (the
// text and CR LF), and then carries the meter's line transparently over the connection, paced
// as the serial line behind it would when the meter's options give a baud rate. It may send a
// keep-alive text now and then: always between the meter's replies, never inside one. When
// the server closes the connection (or it cannot be made) the modem calls again after its
// reconnect time, if it has one.
//
// Faults: the identification late; the modem gone after some bytes of the line without a FIN
// (it stops reading and answering and keeps its socket open, as a modem that lost its radio
// leaves the server a half-open connection); a reconnect in the middle of a read, the old
// connection left half-open in the same way.
//
// The meter's archive runs on with the clock: when the server speaks after a quiet second (a
// read begins, on a new connection or a kept one), the hours since are written first.
//
// Nothing spins: the socket is a descriptor watch of the event loop, every wait a scheduled
// call.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/network_port.h"
#include "sim/fleet.h"
#include "sim/line_pacer.h"
#include "sim/meter.h"
#include "sim/options.h"

namespace sim {

struct CallInOptions {
  std::string host;  // the listener's address
  std::uint16_t port = 0;
  std::string id;               // the identification, sent as the first line
  int keepAliveSec = 0;         // 0: no keep-alive
  std::string keepAliveText;    // sent as it is
  int reconnectSec = -1;        // after a connection ends, call again this much later (-1: never)
  int idLateMs = 0;             // the identification this long after the connection is up
  long vanishAfter = -1;        // gone without a FIN after this many bytes from the server, once
  bool reconnectWhileReading = false;  // once, in the middle of the first read
  std::string source;           // the local IPv4 address to call from (empty: the system's)
};

// "HOST:PORT" ("[::1]:PORT" for IPv6) into the options' host and port: false, or a
// platform::PortError, for a text that is not one.
bool ParseCallInAddress(const std::string& text, CallInOptions& options);

// The meter's replies on a connection after which --reconnect-while-reading leaves it.
constexpr long kRepliesBeforeReconnect = 10;

class CallInModem {
 public:
  // `meter` stays the caller's; its options' baud paces the line.
  CallInModem(platform::EventLoop& loop, Meter& meter, CallInOptions options);
  // Makes the first call.
  void start() { connect(); }
  ~CallInModem();
  CallInModem(const CallInModem&) = delete;
  CallInModem& operator=(const CallInModem&) = delete;

  // What happens to the connection, for the program's log.
  std::function<void(const std::string& text)> say;

  bool connected() const { return socket_ >= 0; }
  int connectionsMade() const { return made_; }
  const CallInOptions& options() const { return options_; }

 private:
  void connect();
  void onReadable();
  void fromServer(const std::string& bytes);
  void runArchiveOn();
  void fromMeter(const std::string& bytes);
  void write(const std::string& bytes);
  void flush();
  void keepAlive();
  void ended(const std::string& why);
  void vanish(const std::string& why);
  void forgetConnection();
  void callAgainAfter(std::int64_t ms);
  void tell(const std::string& text) const;

  platform::EventLoop& loop_;
  Meter& meter_;
  const CallInOptions options_;
  std::unique_ptr<LinePacer> toMeter_, toServer_;  // only with a baud rate
  int socket_ = -1;
  std::vector<int> abandoned_;  // half-open sockets of a modem that vanished
  platform::TaskId watch_ = 0, idTask_ = 0, keepAliveTask_ = 0, callTask_ = 0, retryTask_ = 0;
  std::string out_;                     // bytes the socket has not taken yet
  int made_ = 0;                        // connections made so far
  long fromServer_ = 0;                 // bytes from the server on this connection
  long repliesAtConnect_ = 0;           // the meter's replies when this connection came up
  double archivedUntil_;                // the day count up to which the archive is written
  std::int64_t lastHeardMs_ = -1;       // when the server's bytes came last (-1: never)
  long vanishAfter_;                    // -1 once the modem has vanished
  bool reconnectedWhileReading_ = false;
};

// A fleet of modems calling in at once: modems numbered `first` to `first + modems - 1`, each
// with the identification of the pattern, its "%d" the modem's number, and a meter of the fleet
// seeded from that identification. With `spreadSources` modem n calls from the loopback address
// LoopbackSource(n), so that a listener on the loopback sees as many peers as modems, as it
// would in the field.
struct CallInFleetOptions {
  int modems = 0;
  int first = 1;
  std::string idPattern;
  bool spreadSources = false;
};

class CallInFleet {
 public:
  // `options` are every modem's but its identification and source address, `meterOptions`
  // every meter's latency and line speed. A pattern without exactly one "%d" is a
  // std::invalid_argument.
  CallInFleet(platform::EventLoop& loop, const CallInFleetOptions& fleet,
              const CallInOptions& options, const SimOptions& meterOptions);
  ~CallInFleet();
  // Every modem makes its first call.
  void start();

  // 127.1.0.1 for modem 1, on to 127.1.255.255.
  static std::string LoopbackSource(int n);
  // The identification of modem `n` (1..N).
  static std::string IdOf(const std::string& idPattern, int n);
  std::size_t size() const { return modems_.size(); }
  std::size_t connected() const;
  // Everything the modems say, their identification first.
  std::function<void(const std::string& text)> say;

 private:
  std::vector<std::unique_ptr<Meter>> meters_;
  std::vector<std::unique_ptr<CallInModem>> modems_;
};

}  // namespace sim
