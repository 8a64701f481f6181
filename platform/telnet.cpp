/*
 * Decodes the Telnet stream from a server into line bytes and events, builds the commands sent to
 * it, and tracks option negotiation. TelnetDecoder keeps its state between feed calls, so a
 * command split across two reads is completed by the next one. TelnetOptions turns each
 * negotiation event into a reply from per-option state on two sides: our options are answered with
 * WILL/WONT and the server's with DO/DONT. The COM port helpers encode line settings as
 * sub-negotiations and compare the server's replies with what was asked, and DescribeTelnet and
 * DescribeTelnetBurst make the trace lines.
 */
#include "platform/telnet.h"

#include <utility>

namespace platform {

using namespace telnet;

namespace {

std::string Byte(std::uint8_t b) { return std::string(1, static_cast<char>(b)); }

// Most significant byte first: 9600 gives the bytes 0x00, 0x00, 0x25, 0x80, and PayloadBaud reads
// them back in the same order.
std::string BigEndian32(std::uint32_t v) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
  return s;
}

std::string ComPortCommand(std::uint8_t command, std::string_view value) {
  return TelnetSubNegotiation(kComPort, Byte(command) + std::string(value));
}

// Parity as the COM port option numbers it: 1 none, 2 odd, 3 even, 4 mark, 5 space.
std::uint8_t ParityCode(char parity) {
  switch (parity) {
    case 'O':
      return 2;
    case 'E':
      return 3;
    case 'M':
      return 4;
    case 'S':
      return 5;
    default:
      return 1;
  }
}

std::uint8_t StopCode(int stopBits) { return stopBits == 2 ? 2 : 1; }

// A COM port parity or stop-size code as the line settings write it.
std::string ParityText(std::uint8_t code) {
  // Codes 1 to 5 index "NOEMS", the reverse of ParityCode, so 2 gives "O"; any other code is
  // printed as its number.
  return code >= 1 && code <= 5 ? std::string(1, "NOEMS"[code - 1]) : std::to_string(code);
}
std::string StopText(std::uint8_t code) {
  return code == 3 ? "1,5" : std::to_string(code);
}

std::string VerbName(std::uint8_t verb) {
  switch (verb) {
    case kWill:
      return "WILL";
    case kWont:
      return "WONT";
    case kDo:
      return "DO";
    case kDont:
      return "DONT";
    case 241:
      return "NOP";
    case 242:
      return "DM";
    case 243:
      return "BRK";
    case 244:
      return "IP";
    case 245:
      return "AO";
    case 246:
      return "AYT";
    case 247:
      return "EC";
    case 248:
      return "EL";
    case 249:
      return "GA";
    default:
      return "CMD " + std::to_string(verb);
  }
}

std::string OptionName(std::uint8_t option) {
  switch (option) {
    case kBinary:
      return "BINARY";
    case 1:
      return "ECHO";
    case kSuppressGoAhead:
      return "SGA";
    case kComPort:
      return "COM-PORT";
    default:
      return std::to_string(option);
  }
}

// The command a server's reply acknowledges, or the command itself.
std::uint8_t CommandOf(std::uint8_t code) {
  // Codes at or above kServerReply are replies; subtracting it gives the command they answer,
  // which is how ComPortReply built them.
  return code >= kServerReply ? static_cast<std::uint8_t>(code - kServerReply) : code;
}

// The speed of a SET-BAUDRATE payload (command, four bytes most significant first).
std::uint32_t PayloadBaud(const std::string& payload) {
  std::uint32_t baud = 0;
  for (std::size_t i = 1; i < 5; ++i) baud = baud << 8 | static_cast<std::uint8_t>(payload[i]);
  return baud;
}

std::string ComPortCommandName(std::uint8_t code) {
  static const char* const kNames[] = {
      "SIGNATURE",           "SET-BAUDRATE",       "SET-DATASIZE",       "SET-PARITY",
      "SET-STOPSIZE",        "SET-CONTROL",        "NOTIFY-LINESTATE",   "NOTIFY-MODEMSTATE",
      "FLOWCONTROL-SUSPEND", "FLOWCONTROL-RESUME", "SET-LINESTATE-MASK", "SET-MODEMSTATE-MASK",
      "PURGE-DATA"};
  const std::uint8_t base = CommandOf(code);
  // A code beyond the named commands is printed as "CMD" and its raw code, reply offset included.
  if (base >= std::size(kNames)) return "CMD " + std::to_string(code);
  return std::string(code >= kServerReply ? "REPLY " : "") + kNames[base];
}

std::string ComPortText(const std::string& payload) {
  if (payload.empty()) return "";
  const auto code = static_cast<std::uint8_t>(payload[0]);
  std::string text = ' ' + ComPortCommandName(code);
  // A speed command or reply of exactly five bytes prints the speed as one number; any other
  // payload prints each byte after the command as a decimal.
  if (CommandOf(code) == kSetBaudRate && payload.size() == 5)
    return text + ' ' + std::to_string(PayloadBaud(payload));
  for (std::size_t i = 1; i < payload.size(); ++i)
    text += ' ' + std::to_string(static_cast<std::uint8_t>(payload[i]));
  return text;
}

}  // namespace

std::string TelnetDecoder::feed(std::string_view bytes, std::vector<TelnetEvent>& events) {
  std::string data;
  // Appends to events without clearing it, so a caller may gather several feeds into one vector.
  for (const char c : bytes) step(static_cast<std::uint8_t>(c), data, events);
  return data;
}

void TelnetDecoder::step(std::uint8_t b, std::string& data, std::vector<TelnetEvent>& events) {
  const char c = static_cast<char>(b);
  switch (state_) {
    case State::Data:
      if (b == kIac)
        state_ = State::Iac;
      else
        data += c;
      break;
    case State::Iac:
      // IAC IAC stands for one data byte equal to IAC, as TelnetEscape writes it.
      if (b == kIac) {
        data += c;
        state_ = State::Data;
      } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
        verb_ = b;
        state_ = State::Option;
      } else if (b == kSb) {
        state_ = State::SubOption;
      } else {
        events.push_back({TelnetEvent::Kind::Command, b, 0, {}});
        state_ = State::Data;
      }
      break;
    case State::Option:
      events.push_back({TelnetEvent::Kind::Negotiation, verb_, b, {}});
      state_ = State::Data;
      break;
    case State::SubOption:
      sub_.option = b;
      sub_.payload.clear();
      state_ = State::Sub;
      break;
    case State::Sub:
      if (b == kIac) {
        state_ = State::SubIac;
        break;
      }
      sub_.payload += c;
      // A payload longer than kMostSubNegotiation bytes is given up as data, so a stray IAC SB
      // cannot swallow the stream without bound.
      if (sub_.payload.size() > kMostSubNegotiation) abandonSub(data);
      break;
    case State::SubIac:
      if (b == kIac) {
        sub_.payload += c;
        state_ = State::Sub;
        if (sub_.payload.size() > kMostSubNegotiation) abandonSub(data);
        break;
      }
      // IAC SE ends the sub-negotiation; any other command ends it too, and counts itself.
      events.push_back(sub_);
      state_ = State::Data;
      // When b is not SE, the state becomes Iac and b is stepped again, so IAC WILL after an
      // unterminated payload yields both the sub-negotiation and the negotiation.
      if (b != kSe) {
        state_ = State::Iac;
        step(b, data, events);
      }
      break;
  }
}

// What looked like a sub-negotiation was data: its option byte and payload go to the data.
void TelnetDecoder::abandonSub(std::string& data) {
  data += static_cast<char>(sub_.option);
  data += sub_.payload;
  sub_.payload.clear();
  state_ = State::Data;
}

std::string TelnetEscape(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  // Each IAC byte is doubled so the decoder reads it back as data; other bytes pass unchanged.
  for (const char c : data) {
    out += c;
    if (static_cast<std::uint8_t>(c) == kIac) out += c;
  }
  return out;
}

std::string TelnetNegotiation(std::uint8_t verb, std::uint8_t option) {
  return Byte(kIac) + Byte(verb) + Byte(option);
}

std::string TelnetSubNegotiation(std::uint8_t option, std::string_view payload) {
  // The payload is escaped, so a speed byte equal to IAC is doubled, and the decoder's SubIac
  // state turns it back into one byte.
  return Byte(kIac) + Byte(kSb) + Byte(option) + TelnetEscape(payload) + Byte(kIac) + Byte(kSe);
}

std::string ComPortSettings(const LineSettings& s) {
  // Five sub-negotiations in a fixed order: speed, data bits, parity, stop size and control 1. For
  // 9600,N,8,1 the parity and stop commands each carry 1.
  return ComPortCommand(kSetBaudRate, BigEndian32(static_cast<std::uint32_t>(s.baud))) +
         ComPortCommand(kSetDataSize, Byte(static_cast<std::uint8_t>(s.dataBits))) +
         ComPortCommand(kSetParity, Byte(ParityCode(s.parity))) +
         ComPortCommand(kSetStopSize, Byte(StopCode(s.stopBits))) +
         ComPortCommand(kSetControl, Byte(1));  // no flow control
}

// Only COM port requests are answered: an empty payload, or one already at or above kServerReply,
// gets an empty string, so a reply is never answered.
std::string ComPortReply(const TelnetEvent& command) {
  if (command.kind != TelnetEvent::Kind::SubNegotiation || command.option != kComPort ||
      command.payload.empty() || static_cast<std::uint8_t>(command.payload[0]) >= kServerReply)
    return "";
  std::string payload = command.payload;
  payload[0] = static_cast<char>(static_cast<std::uint8_t>(payload[0]) + kServerReply);
  return TelnetSubNegotiation(kComPort, payload);
}

std::uint32_t ComPortBaud(const TelnetEvent& e) {
  if (e.kind != TelnetEvent::Kind::SubNegotiation || e.option != kComPort ||
      e.payload.size() != 5 || static_cast<std::uint8_t>(e.payload[0]) != kSetBaudRate)
    return 0;
  return PayloadBaud(e.payload);
}

std::string ComPortSettingRefused(const TelnetEvent& e, const LineSettings& asked) {
  if (e.kind != TelnetEvent::Kind::SubNegotiation || e.option != kComPort ||
      e.payload.size() < 2)
    return "";
  const auto code = static_cast<std::uint8_t>(e.payload[0]);
  const auto value = static_cast<std::uint8_t>(e.payload[1]);
  const std::string set = "сервер установил ";
  switch (code) {
    // A speed reply shorter than five bytes reads as 0, which differs from any speed
    // ParseLineSettings accepts. Asked 9600 and told 19200 gives "сервер установил 19200 бит/с
    // вместо 9600".
    case kServerReply + kSetBaudRate: {
      const std::uint32_t baud = e.payload.size() == 5 ? PayloadBaud(e.payload) : 0;
      if (baud == static_cast<std::uint32_t>(asked.baud)) return "";
      return set + std::to_string(baud) + " бит/с вместо " + std::to_string(asked.baud);
    }
    case kServerReply + kSetDataSize:
      if (value == asked.dataBits) return "";
      return set + std::to_string(value) + " бит данных вместо " + std::to_string(asked.dataBits);
    case kServerReply + kSetParity:
      // The reply's code is compared with ParityCode of the asked letter and shown through
      // ParityText, so a mismatch reads as two letters.
      if (value == ParityCode(asked.parity)) return "";
      return set + "чётность " + ParityText(value) + " вместо " + std::string(1, asked.parity);
    case kServerReply + kSetStopSize:
      if (value == StopCode(asked.stopBits)) return "";
      return set + "стоповых битов " + StopText(value) + " вместо " +
             StopText(StopCode(asked.stopBits));
    default:
      return "";
  }
}

std::string DescribeTelnet(const TelnetEvent& e) {
  switch (e.kind) {
    case TelnetEvent::Kind::Command:
      return VerbName(e.verb);
    case TelnetEvent::Kind::Negotiation:
      return VerbName(e.verb) + ' ' + OptionName(e.option);
    case TelnetEvent::Kind::SubNegotiation:
      if (e.option == kComPort) return "SB COM-PORT" + ComPortText(e.payload);
      return "SB " + OptionName(e.option) + " (" + std::to_string(e.payload.size()) + " bytes)";
  }
  return "";
}

std::string DescribeTelnetBurst(const std::vector<TelnetEvent>& events) {
  std::string text;
  // Runs of equal neighbouring events collapse into one description with a count: three identical
  // WILL BINARY events give "WILL BINARY x3", while equal events apart are described separately.
  for (std::size_t i = 0; i < events.size();) {
    std::size_t same = 1;
    while (i + same < events.size() && events[i + same] == events[i]) ++same;
    text += (text.empty() ? "" : ", ") + DescribeTelnet(events[i]);
    if (same > 1) text += " x" + std::to_string(same);
    i += same;
  }
  return text;
}

// ours_ answers with WILL and WONT, theirs_ with DO and DONT. Only options in each side's allowed
// set are agreed to when the server asks.
TelnetOptions::TelnetOptions(std::set<std::uint8_t> ours, std::set<std::uint8_t> theirs)
    : ours_{std::move(ours), kWill, kWont, {}}, theirs_{std::move(theirs), kDo, kDont, {}} {}

std::string TelnetOptions::open(const std::vector<std::uint8_t>& offer,
                                const std::vector<std::uint8_t>& ask) {
  std::string out;
  // Every offered or asked option is marked Asked, so the server's agreeing answer is taken in
  // silence rather than answered again.
  for (const std::uint8_t o : offer) out += request(ours_, o);
  for (const std::uint8_t o : ask) out += request(theirs_, o);
  return out;
}

std::string TelnetOptions::answer(const TelnetEvent& e) {
  if (e.kind != TelnetEvent::Kind::Negotiation) return "";
  switch (e.verb) {
    case kDo:
    case kDont:
      // DO and DONT from the server concern options on our side; WILL and WONT concern options on
      // its side.
      return reply(ours_, e.option, e.verb == kDo);
    case kWill:
    case kWont:
      return reply(theirs_, e.option, e.verb == kWill);
    default:
      return "";
  }
}

std::string TelnetOptions::request(Side& side, std::uint8_t o) {
  Option& option = side.options[o];
  option.state = State::Asked;
  ++option.agreements;
  return TelnetNegotiation(side.yes, o);
}

std::string TelnetOptions::reply(Side& side, std::uint8_t o, bool enable) {
  Option& option = side.options[o];
  if (!enable) {
    // Off already, or our own request refused: nothing to acknowledge.
    if (std::exchange(option.state, State::Off) != State::On) return "";
    return TelnetNegotiation(side.no, o);
  }
  switch (option.state) {
    case State::On:
      return "";  // in effect already
    case State::Asked:
      option.state = State::On;  // the answer to our request
      return "";
    case State::Off:
      // An allowed option goes On with one agreeing reply, at most kMostAgreements times counting
      // our own requests, so a server that keeps toggling cannot keep us answering. Otherwise a
      // refusal goes out once per option: with ECHO Off and outside the allowed set, DO ECHO gets
      // WONT ECHO the first time and nothing after.
      if (side.allowed.count(o) && option.agreements < kMostAgreements) {
        option.state = State::On;
        ++option.agreements;
        return TelnetNegotiation(side.yes, o);
      }
      return std::exchange(option.refused, true) ? "" : TelnetNegotiation(side.no, o);
  }
  return "";
}

}  // namespace platform
