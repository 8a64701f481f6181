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
// A sub-negotiation longer than this is cut: a peer cannot make us hold more.
constexpr std::size_t kMostSubNegotiation = 256;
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

// An event as a trace shows it: "WILL BINARY", "SB COM-PORT SET-BAUDRATE 9600", "NOP".
std::string DescribeTelnet(const TelnetEvent& event);

// Which options each side may use, and the answers to the other side's requests. Each
// request is answered at most once per state change, so two peers never loop.
class TelnetOptions {
 public:
  // `ours`: options we are ready to use (we answer DO with WILL); `theirs`: options the peer
  // may use (we answer WILL with DO). Every other option is refused.
  TelnetOptions(std::set<std::uint8_t> ours, std::set<std::uint8_t> theirs);

  // WILL for each of `offer`, DO for each of `ask`; they count as already said.
  std::string open(const std::vector<std::uint8_t>& offer, const std::vector<std::uint8_t>& ask);
  // The answer to a negotiation received, possibly empty.
  std::string answer(const TelnetEvent& event);

 private:
  std::set<std::uint8_t> ours_, theirs_;
  std::set<std::uint8_t> willSaid_, doSaid_;    // agreed or offered, not to be said again
  std::set<std::uint8_t> wontSaid_, dontSaid_;  // refused once already
};

}  // namespace platform
