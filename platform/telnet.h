#pragma once
// The Telnet layer of a serial port reached over the network with the COM port control option
// (rfc2217:HOST:PORT): what goes on the wire around the line's bytes. Pure functions and two
// small state machines, no I/O; the network device and the simulator's listener drive them.
//
// The data stream is transparent: a 0xFF data byte travels as IAC IAC. Commands,
// negotiations and sub-negotiations may arrive between any two data bytes and split across
// reads; the decoder consumes them and hands them over as events, never as data.
//
//   TelnetDecoder d;
//   std::vector<TelnetEvent> events;
//   std::string data = d.feed("\x3e\xff\xff\xff\xfb\x00", events);  // data ">\xff", WILL BINARY
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial.h"

namespace platform {

namespace telnet {
constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                       kSe = 240;
// Options.
constexpr std::uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;
// Commands of the COM port option, client to server; the server answers with the code + 100.
constexpr std::uint8_t kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4,
                       kSetControl = 5, kServerReply = 100;
// The longest sub-negotiation payload taken (the COM port ones we ask for and the server's
// notifications are at most five bytes). Past it the sub-negotiation is taken for data that a
// damaged byte turned into IAC SB: the decoder hands its bytes over as data and goes on with
// the data, so that one bad byte costs a reply, not the rest of the link. Shorter than a
// reply, so that the reply it caught is not held until the next one comes.
constexpr std::size_t kMostSubNegotiation = 8;
}  // namespace telnet

// What the decoder found beside the data.
struct TelnetEvent {
  enum class Kind { Command, Negotiation, SubNegotiation };
  Kind kind;
  std::uint8_t verb;    // the command byte (WILL, DO, NOP, SB...)
  std::uint8_t option;  // negotiations and sub-negotiations
  std::string payload;  // sub-negotiations: the bytes after the option, IAC IAC made one
  bool operator==(const TelnetEvent&) const = default;
};

// Separates the data bytes from the Telnet commands in a received stream, whatever the
// stream's cuts.
class TelnetDecoder {
 public:
  // The data bytes of `bytes`; the commands completed in them are appended to `events`.
  std::string feed(std::string_view bytes, std::vector<TelnetEvent>& events);

 private:
  enum class State { Data, Iac, Option, SubOption, Sub, SubIac };
  void step(std::uint8_t b, std::string& data, std::vector<TelnetEvent>& events);
  void abandonSub(std::string& data);
  State state_ = State::Data;
  std::uint8_t verb_ = 0;
  TelnetEvent sub_{TelnetEvent::Kind::SubNegotiation, telnet::kSb, 0, {}};
};

// The data bytes as they travel: every 0xFF doubled.
std::string TelnetEscape(std::string_view data);
// IAC verb option.
std::string TelnetNegotiation(std::uint8_t verb, std::uint8_t option);
// IAC SB option payload IAC SE, 0xFF in the payload doubled.
std::string TelnetSubNegotiation(std::uint8_t option, std::string_view payload);

// The COM port commands that set a server's serial port to the line settings: speed, data
// bits, parity, stop bits and no flow control.
std::string ComPortSettings(const LineSettings& settings);
// The server's acknowledgement of a COM port command: the same value under code + 100.
std::string ComPortReply(const TelnetEvent& command);
// The speed a SET-BAUDRATE command asks for; 0 for any other event.
std::uint32_t ComPortBaud(const TelnetEvent& event);
// What a server's reply to one of the ComPortSettings commands says it set, when that differs
// from `asked`: "сервер установил 300 бит/с вместо 9600"; empty for a reply that agrees and for
// any other event.
std::string ComPortSettingRefused(const TelnetEvent& reply, const LineSettings& asked);

// An event as a trace shows it: "WILL BINARY", "SB COM-PORT SET-BAUDRATE 9600", "NOP".
std::string DescribeTelnet(const TelnetEvent& event);
// Events that came (or go) together as one trace line: "WILL BINARY, DO BINARY", a run of the
// same event counted: "NOP x500".
std::string DescribeTelnetBurst(const std::vector<TelnetEvent>& events);

// Which options each side may use, and the answers to the other side's requests. A request
// for a mode already in effect is not acknowledged, nor is the refusal of our own request
// (RFC 854); a refusal is said once; an option is agreed to at most kMostAgreements times. So
// no peer, not even one that answers everything with its opposite, keeps us negotiating.
class TelnetOptions {
 public:
  // `ours`: options we are ready to use (we answer DO with WILL); `theirs`: options the peer
  // may use (we answer WILL with DO). Every other option is refused.
  TelnetOptions(std::set<std::uint8_t> ours, std::set<std::uint8_t> theirs);

  // WILL for each of `offer`, DO for each of `ask`; they count as already said.
  std::string open(const std::vector<std::uint8_t>& offer, const std::vector<std::uint8_t>& ask);
  // The answer to a negotiation received, possibly empty.
  std::string answer(const TelnetEvent& event);

  static constexpr int kMostAgreements = 3;

 private:
  enum class State { Off, Asked, On };
  struct Option {
    State state = State::Off;
    int agreements = 0;  // times it was offered, asked for or agreed to
    bool refused = false;
  };
  // One side's options: ours (the peer says DO and DONT, we WILL and WONT) or theirs.
  struct Side {
    std::set<std::uint8_t> allowed;
    std::uint8_t yes, no;  // what we say
    std::map<std::uint8_t, Option> options;
  };
  static std::string request(Side& side, std::uint8_t option);
  static std::string reply(Side& side, std::uint8_t option, bool enable);
  Side ours_, theirs_;
};

}  // namespace platform
