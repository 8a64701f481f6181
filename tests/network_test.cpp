// Network links without a network: the Telnet coding of rfc2217 links, the port texts of
// network links, and the time-out threshold that a link gets.
#include <gtest/gtest.h>

#include "archive/engine.h"
#include "platform/errors.h"
#include "platform/network_port.h"
#include "platform/telnet.h"

using namespace platform;
using EventKind = TelnetEvent::Kind;

namespace {

// Each int becomes one char by truncation, so 0..255 give every byte value, including NUL and
// 0xFF, which a string literal would make awkward.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Telnet command bytes as the tests write them; option numbers such as 0 and 44 are written bare
// in the cases.
constexpr int IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254,
              NOP = 241;

// What one run of the decoder produced: the data bytes joined in order, and every event in the
// order the decoder reported it.
struct Decoded {
  std::string data;
  std::vector<TelnetEvent> events;
};

// The stream fed in pieces cut after the given byte counts.
Decoded FeedInPieces(const std::string& stream, const std::vector<std::size_t>& cuts) {
  // One decoder for the whole stream, so a command split across two feed calls must be finished
  // from the state it kept. The cuts must rise and stay within the stream: the piece length is cut
  // - at.
  TelnetDecoder decoder;
  Decoded d;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    d.data += decoder.feed(std::string_view(stream).substr(at, cut - at), d.events);
    at = cut;
  }
  // The tail after the last cut, or the whole stream when there are no cuts, goes in a last call.
  d.data += decoder.feed(std::string_view(stream).substr(at), d.events);
  return d;
}

}  // namespace

// Each case must decode the same in one piece, byte by byte, and split in two at every position; a
// decoder that loses state between calls fails on at least one of these cuts.
TEST(TelnetDecoder, SeparatesDataFromCommandsWhereverTheStreamIsCut) {
  struct Case {
    const char* what;
    std::string stream;
    std::string data;
    std::vector<TelnetEvent> events;
  };
  const Case cases[] = {
      {"plain data", Bytes({0x3E, 0x00, 0x0D}), Bytes({0x3E, 0x00, 0x0D}), {}},
      {"IAC IAC is one 0xFF data byte",
       Bytes({1, IAC, IAC, IAC, IAC, 2}),
       Bytes({1, 0xFF, 0xFF, 2}),
       {}},
      {"negotiation between data bytes",
       Bytes({1, IAC, WILL, 0, 2}),
       Bytes({1, 2}),
       {{EventKind::Negotiation, WILL, 0, ""}}},
      {"two-byte command",
       Bytes({1, IAC, NOP, 2}),
       Bytes({1, 2}),
       {{EventKind::Command, NOP, 0, ""}}},
      {"COM port reply with an escaped 0xFF in its value",
       Bytes({7, IAC, SB, 44, 101, 0, 0, IAC, IAC, IAC, IAC, IAC, SE, 8}),
       Bytes({7, 8}),
       {{EventKind::SubNegotiation, SB, 44, Bytes({101, 0, 0, 0xFF, 0xFF})}}},
      {"a command inside a sub-negotiation ends it and counts",
       Bytes({IAC, SB, 44, 1, IAC, DO, 0, 9}),
       Bytes({9}),
       {{EventKind::SubNegotiation, SB, 44, Bytes({1})}, {EventKind::Negotiation, DO, 0, ""}}},
      {"every verb",
       Bytes({IAC, WILL, 3, IAC, WONT, 1, IAC, DO, 44, IAC, DONT, 5}),
       "",
       {{EventKind::Negotiation, WILL, 3, ""},
        {EventKind::Negotiation, WONT, 1, ""},
        {EventKind::Negotiation, DO, 44, ""},
        {EventKind::Negotiation, DONT, 5, ""}}},
  };
  // For a stream of n bytes this makes 2 + (n - 1) decodings; the 14-byte COM port case gives 15.
  for (const auto& c : cases) {
    const Decoded whole = FeedInPieces(c.stream, {});
    EXPECT_EQ(whole.data, c.data) << c.what;
    EXPECT_EQ(whole.events, c.events) << c.what;
    // The same stream cut after every byte, and in two at every place.
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < c.stream.size(); ++i) everyByte.push_back(i);
    const Decoded bytewise = FeedInPieces(c.stream, everyByte);
    EXPECT_EQ(bytewise.data, c.data) << c.what << " byte by byte";
    EXPECT_EQ(bytewise.events, c.events) << c.what << " byte by byte";
    for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
      const Decoded two = FeedInPieces(c.stream, {cut});
      EXPECT_EQ(two.data, c.data) << c.what << " cut at " << cut;
      EXPECT_EQ(two.events, c.events) << c.what << " cut at " << cut;
    }
  }
}

// A damaged byte that forms IAC SB in the data must not swallow the rest of the link: past
// the limit the would-be sub-negotiation is data again, and so is what follows.
TEST(TelnetDecoder, ASubNegotiationPastItsLimitIsTakenForData) {
  // The length is given because the record holds a NUL byte, which would end a plain C string at
  // its second byte.
  const std::string record("\x23\x00\x05\x10\x00\x01\x02\x03\x04\x3D\x0D", 11);
  struct Case {
    const char* what;
    std::string stream, data;
    std::size_t events;
  };
  // In the first case the payload is 101 plus seven 'x', eight bytes, and decodes as one event; in
  // the others the bytes after IAC SB come back as data, the option byte included. 44 is ',' as a
  // data byte, and IAC IAC inside still decodes to one 0xFF.
  const Case cases[] = {
      {"a COM port reply at the limit", Bytes({IAC, SB, 44, 101}) + std::string(7, 'x') +
                                            Bytes({IAC, SE}) + record,
       record, 1},
      {"IAC SB then records", Bytes({IAC, SB}) + record + record + record,
       record + record + record, 0},
      {"IAC SB then records with an escaped 0xFF",
       Bytes({IAC, SB, 44}) + record + Bytes({IAC, IAC}) + record,
       "," + record + Bytes({0xFF}) + record, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < c.stream.size(); ++i) everyByte.push_back(i);
    // Only the whole and the byte-by-byte feeds are checked here, not every two-piece cut.
    for (const auto& d : {FeedInPieces(c.stream, {}), FeedInPieces(c.stream, everyByte)}) {
      EXPECT_EQ(d.data, c.data) << c.what;
      EXPECT_EQ(d.events.size(), c.events) << c.what;
      // Whatever the stream, no payload may grow past the limit.
      for (const auto& e : d.events) EXPECT_LE(e.payload.size(), telnet::kMostSubNegotiation);
    }
  }
}

// 256 byte values twice, each with one 0xFF that doubles, gives 2 * 257 = 514 bytes.
TEST(TelnetEscape, DoublesEveryFFAndDecodesBackToTheSameBytes) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string sent = TelnetEscape(all + all);
  EXPECT_EQ(sent.size(), 2 * 257u);
  // The cuts fall just before the first doubled 0xFF, between its two bytes, and after it, so the
  // escape is decoded across each boundary.
  EXPECT_EQ(FeedInPieces(sent, {255, 256, 257}).data, all + all);
  EXPECT_EQ(TelnetEscape(Bytes({0xFF, 0x0D})), Bytes({0xFF, 0xFF, 0x0D}));
}

TEST(ComPortSettings, SendsSpeedFormatAndNoFlowControl) {
  struct Case {
    LineSettings settings;
    std::string expected;
  };
  // Builds the expected COM port sub-negotiation (option 44) for one command, doubling any 0xFF in
  // the value just as the sender must.
  const auto sb = [](int command, std::initializer_list<int> value) {
    std::string s = Bytes({IAC, SB, 44, command});
    for (int b : value)
      s += Bytes(b == 0xFF ? std::initializer_list<int>{IAC, IAC} : std::initializer_list<int>{b});
    return s + Bytes({IAC, SE});
  };
  // Speeds go as four bytes, most significant first: 115200 is 0x0001C200, 9600 is 0x2580. The
  // cases show parity N, O, E as 1, 2, 3 and stop bits as 1 or 2; command 5 is always sent with
  // value 1.
  const Case cases[] = {
      {{115200, 'N', 8, 1},
       sb(1, {0, 1, 0xC2, 0}) + sb(2, {8}) + sb(3, {1}) + sb(4, {1}) + sb(5, {1})},
      {{9600, 'E', 7, 2},
       sb(1, {0, 0, 0x25, 0x80}) + sb(2, {7}) + sb(3, {3}) + sb(4, {2}) + sb(5, {1})},
      {{16777215, 'O', 8, 1},  // a speed with 0xFF bytes goes escaped
       sb(1, {0, 0xFF, 0xFF, 0xFF}) + sb(2, {8}) + sb(3, {2}) + sb(4, {1}) + sb(5, {1})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComPortSettings(c.settings), c.expected) << c.settings.baud;
    // What the server reads back: the speed asked, and an acknowledgement of each command.
    const Decoded d = FeedInPieces(c.expected, {});
    // Five sub-negotiations: speed, data bits, parity, stop bits and command 5.
    ASSERT_EQ(d.events.size(), 5u);
    EXPECT_EQ(ComPortBaud(d.events[0]), static_cast<std::uint32_t>(c.settings.baud));
    std::string reply = d.events[0].payload;
    // The reply is the command's own payload with its command byte raised by 100, 1 to 101, so
    // ComPortReply must build what a server sends back for the speed command.
    reply[0] = static_cast<char>(101);
    EXPECT_EQ(ComPortReply(d.events[0]), TelnetSubNegotiation(44, reply));
  }
}

TEST(TelnetDescription, NamesWhatTheTraceShows) {
  struct Case {
    TelnetEvent event;
    const char* text;
  };
  // Known options get names (0 BINARY, 44 COM-PORT), unknown ones their number; a sub-negotiation
  // of an unknown option shows only its payload size.
  const Case cases[] = {
      {{EventKind::Negotiation, WILL, 0, ""}, "WILL BINARY"},
      {{EventKind::Negotiation, DONT, 44, ""}, "DONT COM-PORT"},
      {{EventKind::Negotiation, DO, 99, ""}, "DO 99"},
      {{EventKind::Command, NOP, 0, ""}, "NOP"},
      {{EventKind::SubNegotiation, SB, 44, Bytes({1, 0, 0, 0x25, 0x80})},
       "SB COM-PORT SET-BAUDRATE 9600"},
      {{EventKind::SubNegotiation, SB, 44, Bytes({103, 3})}, "SB COM-PORT REPLY SET-PARITY 3"},
      {{EventKind::SubNegotiation, SB, 24, "abc"}, "SB 24 (3 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeTelnet(c.event), c.text);
}

TEST(TelnetOptions, AgreesToWhatItTakesRefusesTheRestAndNeverAnswersTwice) {
  // The steps show the first list as options this side turns on when asked (DO 3 gets WILL 3, DO
  // 24 gets WONT 24) and the second as options it lets the peer turn on (WILL 3 gets DO 3, WILL 1
  // gets DONT 1).
  TelnetOptions client({0, 3, 44}, {0, 3});
  EXPECT_EQ(client.open({0, 44}, {0}),
            TelnetNegotiation(WILL, 0) + TelnetNegotiation(WILL, 44) + TelnetNegotiation(DO, 0));
  struct Step {
    int verb, option;
    std::string answer;
  };
  // An answer comes only when the asked state differs from the state already agreed or offered, so
  // a repeated request gets an empty string and two sides cannot echo each other forever.
  const Step steps[] = {
      {DO, 0, ""},  // offered already
      {WILL, 0, ""},
      {DO, 44, ""},
      {WILL, 3, TelnetNegotiation(DO, 3)},
      {WILL, 3, ""},  // agreed already: no loop
      {DO, 3, TelnetNegotiation(WILL, 3)},
      {WILL, 1, TelnetNegotiation(DONT, 1)},  // echo is refused
      {WILL, 1, ""},                          // and refused once
      {DO, 24, TelnetNegotiation(WONT, 24)},
      {DONT, 0, TelnetNegotiation(WONT, 0)},  // the peer turns binary off: acknowledged
      {DONT, 0, ""},
      {DO, 0, TelnetNegotiation(WILL, 0)},  // and on again
      {WONT, 3, TelnetNegotiation(DONT, 3)},
  };
  for (const auto& s : steps)
    EXPECT_EQ(client.answer({EventKind::Negotiation, static_cast<std::uint8_t>(s.verb),
                             static_cast<std::uint8_t>(s.option), ""}),
              s.answer)
        << s.verb << ' ' << s.option;
  // Only negotiations are answered; a plain command gets nothing.
  EXPECT_EQ(client.answer({EventKind::Command, NOP, 0, ""}), "");
}

// A peer that answers every negotiation with its opposite, or that turns on again each option
// we agree to turn off, costs a few exchanges, not a loop.
TEST(TelnetOptions, NoPeerKeepsItNegotiating) {
  // The peer refuses what the client offers or asks (WILL to DONT, DO to WONT) and asks again for
  // what the client turns off (WONT to DO, DONT to WILL).
  const auto opposite = [](std::uint8_t verb) {
    return static_cast<std::uint8_t>(verb == WILL   ? DONT
                                     : verb == DO   ? WONT
                                     : verb == WONT ? DO
                                                    : WILL);
  };
  struct Case {
    const char* what;
    std::string peerOpens;  // what the peer says first
  };
  const Case cases[] = {
      {"the peer only answers", ""},
      {"the peer offers and asks first",
       TelnetNegotiation(WILL, 3) + TelnetNegotiation(DO, 0) + TelnetNegotiation(WILL, 1)},
  };
  // Each round decodes what the client sent, lets the peer answer every negotiation with its
  // opposite, then feeds those answers to the client. The loop stops when both sides fall silent;
  // the 1000 bound only keeps a looping client from hanging the test.
  for (const auto& c : cases) {
    TelnetOptions client({0, 3, 44}, {0, 3});
    std::string toPeer = client.open({0, 44}, {0});
    std::string toClient = c.peerOpens;
    int exchanged = 0;
    while ((!toPeer.empty() || !toClient.empty()) && exchanged < 1000) {
      std::vector<TelnetEvent> events;
      TelnetDecoder().feed(std::exchange(toPeer, {}), events);
      for (const auto& e : events) toClient += TelnetNegotiation(opposite(e.verb), e.option);
      events.clear();
      TelnetDecoder().feed(std::exchange(toClient, {}), events);
      for (const auto& e : events) toPeer += client.answer(e);
      // Only the negotiations the client received are counted; 30 is the most allowed for either
      // case.
      exchanged += static_cast<int>(events.size());
    }
    EXPECT_LE(exchanged, 30) << c.what;
  }
}

TEST(ComPortSettingRefused, NamesWhatTheServerSetInsteadOfWhatWasAsked) {
  // Only the speed is set; the messages below show the other settings at their defaults N, 8 and
  // 1.
  LineSettings asked;
  asked.baud = 9600;
  const auto reply = [](std::string payload) {
    return TelnetEvent{EventKind::SubNegotiation, SB, 44, std::move(payload)};
  };
  struct Case {
    TelnetEvent event;
    std::string text;
  };
  // A reply equal to what was asked gives an empty text. 0x012C is 300 bit/s; parity 3 is shown as
  // E and an unknown 9 as the number; stop bits 3 is shown as 1,5.
  const Case cases[] = {
      {reply(Bytes({101, 0, 0, 0x25, 0x80})), ""},
      {reply(Bytes({101, 0, 0, 0x01, 0x2C})), "сервер установил 300 бит/с вместо 9600"},
      {reply(Bytes({102, 8})), ""},
      {reply(Bytes({102, 7})), "сервер установил 7 бит данных вместо 8"},
      {reply(Bytes({103, 1})), ""},
      {reply(Bytes({103, 9})), "сервер установил чётность 9 вместо N"},
      {reply(Bytes({103, 3})), "сервер установил чётность E вместо N"},
      {reply(Bytes({104, 1})), ""},
      {reply(Bytes({104, 3})), "сервер установил стоповых битов 1,5 вместо 1"},
      {reply(Bytes({105, 2})), ""},                 // flow control is not a line setting
      {reply(Bytes({1, 0, 0, 0x01, 0x2C})), ""},    // a command, not a reply
      {{EventKind::SubNegotiation, SB, 24, Bytes({101, 7})}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ComPortSettingRefused(c.event, asked), c.text);
}

// Only adjacent equal events join: the 500 NOPs become one entry, while the last WILL BINARY,
// after them, is listed again.
TEST(DescribeTelnetBurst, OneLineARunOfTheSameCounted) {
  std::vector<TelnetEvent> events = {{EventKind::Negotiation, WILL, 0, ""},
                                     {EventKind::Negotiation, DO, 0, ""}};
  EXPECT_EQ(DescribeTelnetBurst(events), "WILL BINARY, DO BINARY");
  events.insert(events.end(), 500, {EventKind::Command, NOP, 0, ""});
  events.push_back({EventKind::Negotiation, WILL, 0, ""});
  EXPECT_EQ(DescribeTelnetBurst(events), "WILL BINARY, DO BINARY, NOP x500, WILL BINARY");
}

TEST(NetworkPort, ReadsTheFormHostAndPort) {
  using Form = NetworkPort::Form;
  struct Case {
    const char* text;
    Form form;
    const char* host;
    int port;
  };
  // IPv6 hosts come in brackets, which are dropped from host and put back by text(), so each text
  // reads back exactly.
  const Case cases[] = {
      {"tcp:127.0.0.1:4001", Form::Tcp, "127.0.0.1", 4001},
      {"rfc2217:meter-7.example.net:2217", Form::Rfc2217, "meter-7.example.net", 2217},
      {"tcp:[::1]:65535", Form::Tcp, "::1", 65535},
      {"rfc2217:[fe80::1%eth0]:1", Form::Rfc2217, "fe80::1%eth0", 1},
  };
  for (const auto& c : cases) {
    const auto p = ParseNetworkPort(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(p->form, c.form) << c.text;
    EXPECT_EQ(p->host, c.host) << c.text;
    EXPECT_EQ(p->port, c.port) << c.text;
    EXPECT_EQ(p->text(), c.text);
  }
  // Texts without a lowercase tcp: or rfc2217: prefix are not network ports: an empty result, not
  // an error.
  for (const char* other : {"1", "/dev/ttyUSB0", "sim", "TCP:1.2.3.4:5", "udp:1.2.3.4:5"})
    EXPECT_FALSE(ParseNetworkPort(other)) << other;
  // Texts with a network prefix but a bad host or port must throw, and the message must quote the
  // text; a port must be 1 to 65535, and a bracketed host must hold an IPv6 address.
  for (const char* bad : {"tcp:", "tcp:host", "tcp::4001", "tcp:host:0", "tcp:host:65536",
                          "tcp:host:40x1", "rfc2217:::1:4001", "tcp:[::1]", "tcp:[]:4001",
                          "tcp:ho st:4001", "tcp:a/b:4001", "rfc2217:[host]:4001"}) {
    try {
      ParseNetworkPort(bad);
      ADD_FAILURE() << bad << " was taken";
    } catch (const PortError& e) {
      EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
  }
}

TEST(LinkThreshold, NetworkLinksWaitAtLeastAGsmThresholdAndTheOperatorsChoiceWins) {
  struct Case {
    const archive::EngineRules* rules;
    bool network;
    int chosenMs;
    std::int64_t us;
  };
  // A network link with no choice gets the kArcgsmRules value, 2592000 µs, even under
  // kArcreadRules, whose serial threshold is 172800; a chosen time in ms, times 1000, wins over
  // both rules and the link kind.
  const Case cases[] = {
      {&archive::kArcreadRules, false, 0, 172800},
      {&archive::kArcreadRules, true, 0, 2592000},
      {&archive::kArcgsmRules, false, 0, 2592000},
      {&archive::kArcgsmRules, true, 0, 2592000},
      {&archive::kArcreadRules, true, 500, 500000},
      {&archive::kArcgsmRules, false, 10000, 10000000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(archive::ThresholdUs(*c.rules, c.network, c.chosenMs), c.us)
        << c.network << ' ' << c.chosenMs;
}
