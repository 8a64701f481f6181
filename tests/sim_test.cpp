// The simulated meter and modem on virtual time.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link/frames.h"
#include "platform/errors.h"
#include "platform/serial.h"
#include "platform/virtual/virtual_loop.h"
#include "sim/line_sim.h"
#include "sim/memory.h"
#include "sim/memory_file.h"
#include "sim/meter.h"
#include "sim/modem.h"

using devlink::Frame;

namespace {

// Builds a byte string from integer literals, keeping the low eight bits of each, so a frame can
// be written out byte by byte.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += static_cast<char>(x);
  return s;
}

// Lets a test state a binary request by its fields; data defaults to 0, which the read commands
// below rely on.
std::string Request(std::uint8_t address, std::uint8_t command, std::uint16_t position,
                    std::uint32_t data = 0) {
  return devlink::FrameBytes(devlink::BinaryRequest(address, command, position, data));
}

// A meter on virtual time whose replies are collected.
struct Bench {
  // Every byte the meter sends lands in replies, which is how ask sees what arrived. The lambda
  // holds this, so a Bench has to stay where it was built.
  explicit Bench(sim::SimOptions options = {}) : meter(loop, options) {
    meter.send = [this](const std::string& b) { replies.push_back(b); };
  }
  // Sends the bytes and runs the loop a little; returns the replies that came.
  std::vector<std::string> ask(const std::string& bytes, std::int64_t ms = 50) {
    // Clearing first makes the returned vector hold only what arrived during this call's run of
    // the loop.
    replies.clear();
    meter.receive(bytes);
    // Replies are delivered from the virtual loop rather than inside receive, so only those due
    // within ms of virtual time are returned.
    loop.runFor(ms);
    return replies;
  }
  std::string askOne(const std::string& bytes) {
    auto r = ask(bytes);
    // A count text instead of a reply puts a wrong number of replies into the failure message, and
    // it also fails GoodReply's size check.
    return r.size() == 1 ? r[0] : std::string("<") + std::to_string(r.size()) + " replies>";
  }
  // The ASCII 'F' request puts the meter into console mode, where binary frames are answered and
  // ASCII value requests are not.
  void console() { ask(devlink::AsciiRequest(0, 'F')); }

  // Declared before meter so that it is constructed first, because meter is built with a reference
  // to it.
  platform::VirtualLoop loop;  // 2009-08-15 14:05
  sim::Meter meter;
  std::vector<std::string> replies;
};

std::uint32_t Value(const std::string& reply) {
  return devlink::ReplyValue(devlink::FrameFromBytes(reply));
}

// The size is checked before parsing, so a partial or surplus reply is rejected without being
// decoded.
bool GoodReply(const std::string& reply) {
  return reply.size() == 11 && devlink::ReplyChecksumOk(devlink::FrameFromBytes(reply));
}

}  // namespace

// --- Binary frame ---

TEST(SimMeter, WorkedRequestsGetCheckedReplies) {
  Bench b;
  // Binary frames are ignored until console mode is on, so this has to come before any binary
  // request.
  b.console();
  // Read clock, address 1, data 1234.1.
  const std::string readClock = Bytes({0x23, 0x01, 0x01, 0x00, 0x00, 0x33, 0x43, 0x9A, 0x44, 0x86, 0x0D});
  std::string r = b.askOne(readClock);
  ASSERT_TRUE(GoodReply(r));
  EXPECT_EQ(Value(r), 908151405u);  // 2009-08-15 14:05
  EXPECT_EQ(r.substr(0, 5), readClock.substr(0, 5));  // header echoed
  EXPECT_EQ(r[10], '\r');

  // Set clock, address 5, 908151430 (2009-08-15 14:30); the meter's clock follows.
  r = b.askOne(Bytes({0x23, 0x05, 0x00, 0x00, 0x00, 0x86, 0x4A, 0x21, 0x36, 0x5C, 0x0D}));
  ASSERT_TRUE(GoodReply(r));
  EXPECT_EQ(Value(r), 908151430u);
  // Sixty thousand ms of virtual time moves the meter's clock on by one unit of the packed value
  // that was just set.
  b.loop.runFor(60000);
  EXPECT_EQ(Value(b.askOne(readClock)), 908151431u);

  // Archive, address 1, position 8256.
  r = b.askOne(Bytes({0x23, 0x01, 0x06, 0x40, 0x20, 0x00, 0x00, 0x00, 0x00, 0x97, 0x0D}));
  ASSERT_TRUE(GoodReply(r));
  // An archive read returns the stored word at the requested position, so the reply is compared
  // with the meter's memory directly.
  EXPECT_EQ(Value(r), b.meter.memory().archive[8256]);

  // A clock record of all one bits is taken as it is; the meter goes on answering.
  r = b.askOne(Request(0, 0, 0, 0xFFFFFFFF));
  // The reply carries the clock as the meter now packs it, not the raw record that was sent.
  EXPECT_EQ(Value(r), b.meter.clockPacked());
  EXPECT_TRUE(GoodReply(b.askOne(readClock)));
  // Even after the odd clock, the ASCII value text keeps its seven-character width.
  EXPECT_EQ(b.meter.asciiValueText(3).size(), 7u);
  // This puts the clock back to an ordinary value before the stop request below.
  b.askOne(Request(0, 0, 0, 908151431));

  // Stop, address 0: console mode ends, no reply.
  EXPECT_TRUE(b.ask(Bytes({0x23, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0x33, 0x0D})).empty());
  EXPECT_FALSE(b.meter.consoleMode());
  // Outside console mode, the same read-clock frame gets no reply at all.
  EXPECT_TRUE(b.ask(readClock).empty());
}

TEST(SimMeter, ConsoleModeGatesTheTwoFrameForms) {
  Bench b;
  const std::string clock = Request(0, 1, 0);
  const std::string value0 = devlink::AsciiRequest(0, '0');
  EXPECT_TRUE(b.ask(clock).empty());    // binary frames wait for console mode
  EXPECT_EQ(b.ask(value0).size(), 1u);  // ASCII values are answered
  b.console();
  EXPECT_TRUE(b.meter.consoleMode());
  EXPECT_EQ(b.ask(clock).size(), 1u);
  EXPECT_TRUE(b.ask(value0).empty());   // no ASCII values in console mode
  // Command 3 is the stop request. It ends console mode, just as the byte-built stop frame does
  // above.
  b.ask(Request(0, 3, 0));
  EXPECT_FALSE(b.meter.consoleMode());
  EXPECT_EQ(b.ask(value0).size(), 1u);
  // At least the binary frame sent before console mode and the ASCII request sent during it count
  // as ignored, which is why the check is a lower bound.
  EXPECT_GE(b.meter.counters().ignored, 2);
}

TEST(SimMeter, ParametersAtTheSheetPositions) {
  Bench b;
  b.console();
  // Each channel's averaging parameter must equal one of these codes exactly.
  const float codes[] = {1, 1.5, 2, 3, 4, 5, 10, 20, 40, 80, 150, 300, 500, 1000};
  for (int ch = 0; ch < 2; ++ch) {
    // Channel 2's parameters sit 100 positions after channel 1's, so the same named offsets are
    // read with o added.
    const int o = 100 * ch;
    // Command 5 reads a parameter. Its 32-bit value is reinterpreted as a float by BitsFloat
    // before the range checks.
    const auto p = [&](int pos) { return devlink::BitsFloat(Value(b.askOne(Request(0, 5, o + pos)))); };
    const float qmax = p(sim::param::Qmax);
    EXPECT_GT(qmax, 10);
    EXPECT_LT(qmax, 1000);
    EXPECT_GT(p(sim::param::D), 0.02f);
    EXPECT_LT(p(sim::param::D), 1.0f);
    EXPECT_GT(p(sim::param::Ld), p(sim::param::D));
    EXPECT_GT(p(sim::param::CutOff), 0);
    EXPECT_LT(p(sim::param::CutOff), qmax * 0.1f);
    EXPECT_NE(std::find(std::begin(codes), std::end(codes), p(sim::param::Averaging)), std::end(codes));
    EXPECT_NEAR(p(sim::param::Correction), 1.0, 0.02);
    EXPECT_GT(p(sim::param::PulseWeight), 0);
    EXPECT_GT(p(sim::param::CableLength), 0);
  }
  // The raw reply bits at position 31 must match what the meter itself reports.
  EXPECT_EQ(Value(b.askOne(Request(0, 5, 31))), b.meter.parameterBits(31));
  // Position 500 answers zero.
  EXPECT_EQ(Value(b.askOne(Request(0, 5, 500))), 0u);
}

TEST(SimMeter, GsmSettingsWriteThenRead) {
  Bench b;
  b.console();
  const std::string text = "2+79119876543+79119876544+79119876545   ";
  // The settings are a 40-character record, one character per position from 3900 to 3939.
  ASSERT_EQ(text.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    // Command 7 writes the low byte of data. Casting through unsigned char keeps characters above
    // 127 from being sign-extended into large values.
    const std::string r = b.askOne(Request(0, 7, static_cast<std::uint16_t>(3900 + i),
                                           static_cast<unsigned char>(text[i])));
    ASSERT_TRUE(GoodReply(r)) << i;
  }
  EXPECT_EQ(b.meter.gsmSettings(), text);
  std::string back;
  for (int i = 0; i < 40; ++i)
    back += static_cast<char>(Value(b.askOne(Request(0, 8, static_cast<std::uint16_t>(3900 + i)))) & 0xFF);
  EXPECT_EQ(back, text);
  // Outside the settings records nothing is stored.
  b.askOne(Request(0, 7, 3940, 'X'));
  EXPECT_EQ(b.meter.gsmSettings(), text);
}

TEST(SimMeter, FreshGsmSettingsHaveTheirLayout) {
  Bench b;
  const std::string g = b.meter.gsmSettings();
  // Separators at indices 1, 13 and 25 leave three fields of 11 characters each: 13 − 1 − 1, 25 −
  // 13 − 1 and 37 − 25 − 1. The last three characters are spaces.
  ASSERT_EQ(g.size(), 40u);
  EXPECT_EQ(g[0], '1');
  EXPECT_EQ(g[1], '+');
  EXPECT_EQ(g[13], '+');
  EXPECT_EQ(g[25], '+');
  EXPECT_EQ(g.substr(37), "   ");
}

// --- Archive ---

TEST(SimMeter, DaySlotsLieInTheirBanksWithTheirStamps) {
  Bench b;  // now 2009-08-15 14:05
  const auto& a = b.meter.memory().archive;
  // Each case gives the stamp expected at word 48 of that day's slot. The last case shares its
  // slot with a day of a later month, and the later day's stamp wins.
  struct Case { int month, day; std::uint32_t stamp; };
  const Case cases[] = {
      {8, 15, 908150000}, {8, 1, 908010000}, {7, 31, 907310000}, {6, 30, 906300000},
      {5, 1, 905010000},  {4, 20, 904200000},  // April after the 15th: still in bank 3
      {4, 10, 908100000},                      // April 10th: overwritten by August 10th
  };
  for (const auto& c : cases) {
    const int pos = sim::DaySlotPosition(c.month, c.day);
    // In every filled day slot, words 52 and 53 hold 3 and 2.
    EXPECT_EQ(a[pos + 48], c.stamp) << c.month << "." << c.day;
    EXPECT_EQ(a[pos + 52], 3u);
    EXPECT_EQ(a[pos + 53], 2u);
  }
  // Pinning two positions catches any shift in the slot layout. Both are multiples of 64: 107 × 64
  // and 40 × 64.
  EXPECT_EQ(sim::DaySlotPosition(8, 15), 6848);
  EXPECT_EQ(sim::DaySlotPosition(2, 10), 2560);
  // A day that does not exist keeps its slot erased.
  EXPECT_EQ(a[sim::DaySlotPosition(6, 31) + 48], sim::kErased);  // no 31st of June

  // Today: readings up to the current hour, zero after it; readings rise.
  const int today = sim::DaySlotPosition(8, 15);
  // Hourly readings are word pairs at 2h and 2h + 1. Hours 0 through 14 are filled because the
  // clock stands in hour 14.
  for (int h = 0; h <= 14; ++h) {
    EXPECT_NE(a[today + 2 * h], 0u) << h;
    if (h > 0) {
      // Neither word of a pair may fall from one hour to the next.
      EXPECT_GE(a[today + 2 * h], a[today + 2 * h - 2]);
      EXPECT_GE(a[today + 2 * h + 1], a[today + 2 * h - 1]);
    }
  }
  // The hours of today not yet reached stay zero.
  for (int h = 15; h < 24; ++h) EXPECT_EQ(a[today + 2 * h], 0u) << h;
  // Yesterday's last reading lies below today's first; operating times rise by the day.
  const int yesterday = sim::DaySlotPosition(8, 14);
  // Word 46 is the first word of hour 23.
  EXPECT_LT(a[yesterday + 46], a[today]);
  EXPECT_GT(a[today + 49], a[yesterday + 49]);
  // Word 49 is compared in hundredths of an hour, so one day can add at most 24 × 100 = 2400.
  EXPECT_LE(a[today + 49] - a[yesterday + 49], 2400u);

  // The record arrives over the wire as stored.
  b.console();
  // Command 6 reads archive words. Address 1 is answered because the default meter answers every
  // address.
  EXPECT_EQ(Value(b.askOne(Request(1, 6, static_cast<std::uint16_t>(today + 48)))), 908150000u);
  EXPECT_EQ(Value(b.askOne(Request(1, 6, 12800))), sim::kErased);
}

TEST(SimMeter, MonthEntriesWithPointCodes) {
  Bench b;
  const auto& a = b.meter.memory().archive;
  std::uint32_t previous = 0;
  for (int back = 23; back >= 0; --back) {
    // Months are counted as year × 12 plus a zero-based month. index / 12 gives the year and index
    // % 12 + 1 the month, so stepping back past month 1 rolls into month 12 of the previous year.
    const int index = 2009 * 12 + 7 - back;
    const int y = index / 12, m = index % 12 + 1;
    const int pos = sim::MonthEntryPosition(y, m);
    // Every entry must lie in slots 130 to 145, the 64-word slots that a by-months read covers.
    ASSERT_GE(pos, 130 * 64);
    ASSERT_LT(pos, 146 * 64);  // within the by-months read
    // Word 0 of an entry is the packed first day of its month. Word 1 is a reading that must rise
    // from one month to the next.
    EXPECT_EQ(a[pos], sim::PackClock({y, m, 1})) << y << "." << m;
    EXPECT_GT(a[pos + 1], previous);
    previous = a[pos + 1];
    // Rounding down to a multiple of 64 finds the enclosing slot, whose last two words hold 3 and
    // 2.
    const int slot = pos / 64 * 64;
    EXPECT_EQ(a[slot + 62], 3u);
    EXPECT_EQ(a[slot + 63], 2u);
  }
  // The August entry holds the reading of August 1st, 00:00 like the day slot.
  EXPECT_EQ(a[sim::MonthEntryPosition(2009, 8) + 1], a[sim::DaySlotPosition(8, 1)]);
  // Word 3 of the entry equals word 49 of the same day's slot.
  EXPECT_EQ(a[sim::MonthEntryPosition(2009, 8) + 3], a[sim::DaySlotPosition(8, 1) + 49]);
}

TEST(SimMeter, MemoryFollowsSeedAndMoment) {
  const double now = platform::EncodeDateTime({2012, 3, 4, 5, 6});
  // Two memories from the same seed and moment must match in archive, parameters and settings,
  // while a different seed must change the archive.
  const sim::MeterMemory a = sim::GenerateMemory(7, now), b = sim::GenerateMemory(7, now);
  EXPECT_EQ(a.archive, b.archive);
  EXPECT_EQ(a.params, b.params);
  EXPECT_EQ(a.gsm, b.gsm);
  const sim::MeterMemory c = sim::GenerateMemory(8, now);
  EXPECT_NE(a.archive, c.archive);
  EXPECT_EQ(a.archive[sim::DaySlotPosition(3, 4) + 48], 1203040000u);

  // With memoryNow set, a meter built on a fresh loop gives the same day stamp as GenerateMemory
  // does for that moment.
  sim::SimOptions o;
  o.memoryNow = platform::DateTime{2012, 3, 4, 5, 6};
  platform::VirtualLoop loop;
  sim::Meter meter(loop, o);
  EXPECT_EQ(meter.memory().archive[sim::DaySlotPosition(3, 4) + 48], 1203040000u);
}

// --- ASCII values ---

TEST(SimMeter, AsciiRepliesAsTheMonitorReadsThem) {
  Bench b;
  std::vector<double> v(12);
  for (int n = 0; n < 12; ++n) {
    // Commands '0' to '9', then 'A' and 'B', select the twelve values in order.
    const char command = "0123456789AB"[n];
    const std::string r = b.askOne(devlink::AsciiRequest(0, command));
    ASSERT_EQ(r.size(), 11u) << n;
    EXPECT_EQ(r[0], '>');
    EXPECT_EQ(r[10], '\r');
    // The second argument is true only for the first two values, the ones whose comma position
    // carries a point code.
    const auto text = devlink::AsciiReplyText(r, n < 2);
    ASSERT_TRUE(text.has_value());
    const auto value = devlink::ParseCommaNumber(*text);
    ASSERT_TRUE(value.has_value()) << n << " [" << r << "]";
    v[n] = *value;
    if (n < 2) {
      // The comma's position less 3 is the channel's point code.
      const int code = static_cast<int>(text->find(',')) + 1 - 3;
      EXPECT_EQ(code, b.meter.memory().flow.pointCode[n]) << r;
    }
  }
  EXPECT_GT(v[0], 0);
  EXPECT_GT(v[1], 0);
  EXPECT_GT(v[6], 0);  // both channels normal
  EXPECT_GT(v[7], 0);
  // Counter: high x 100000 + low is the raw reading; operating time in tenths of an hour.
  const double t = b.meter.clockNow();
  EXPECT_NEAR(v[2] * 100000 + v[3], b.meter.flow().counter(0, t), 1000);
  EXPECT_NEAR(v[4] * 100000 + v[5], b.meter.flow().counter(1, t), 1000);
  // Dividing the tenths by 10 and operatingTime by 100 puts both sides in hours, which are then
  // compared within one hour.
  EXPECT_NEAR((v[8] * 100000 + v[9]) / 10, b.meter.flow().operatingTime(0, t) / 100.0, 1);
  EXPECT_NEAR((v[10] * 100000 + v[11]) / 10, b.meter.flow().operatingTime(1, t) / 100.0, 1);

  // Checksum digits: the sum of the first eight characters.
  const std::string r = b.meter.asciiReply(6);
  // The first eight characters are summed, and the low byte is written as two uppercase hex
  // digits, which must sit at positions 8 and 9.
  unsigned sum = 0;
  for (int i = 0; i < 8; ++i) sum += static_cast<unsigned char>(r[i]);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", sum & 0xFF);
  EXPECT_EQ(r.substr(8, 2), hex);
}

TEST(SimMeter, LiveValuesMoveAndChannel2Fails) {
  Bench b;
  const std::string flow0 = b.meter.asciiValueText(0);
  const std::string low0 = b.meter.asciiValueText(3);
  // Twenty minutes of virtual time must change both the flow text and the low counter part.
  b.loop.runFor(20 * 60 * 1000);
  EXPECT_NE(b.meter.asciiValueText(0), flow0);
  EXPECT_NE(b.meter.asciiValueText(3), low0);
  // A channel's counter is rebuilt as high × 100000 + low from its two text values.
  const auto counter = [&](int ch) {
    return std::stol(b.meter.asciiValueText(2 + 2 * ch)) * 100000 +
           std::stol(b.meter.asciiValueText(3 + 2 * ch));
  };
  const long c1 = counter(0), c2 = counter(1);
  b.loop.runFor(3600 * 1000);
  EXPECT_GT(counter(0), c1);
  EXPECT_GT(counter(1), c2);

  // The fault makes channel 2's state value non-positive while channel 1's stays positive, and
  // clearing the fault restores it.
  b.meter.setChannel2Fault(true);
  const auto state = [&](char command) {
    const std::string r = b.askOne(devlink::AsciiRequest(0, command));
    return *devlink::ParseCommaNumber(*devlink::AsciiReplyText(r, false));
  };
  EXPECT_GT(state('6'), 0);
  EXPECT_LE(state('7'), 0);
  b.meter.setChannel2Fault(false);
  EXPECT_GT(state('7'), 0);

  sim::SimOptions o;
  o.channel2Fault = true;
  Bench f(o);
  // A meter built with the fault reports state 7 as a zero right-aligned in seven characters.
  EXPECT_EQ(f.meter.asciiValueText(7), "      0");
}

// --- Framing ---

TEST(SimMeter, FramesArriveInAnyPieces) {
  Bench b;
  b.console();
  // This mixes leading noise, a plus run, a CR LF and the 'F' request around two binary frames.
  // Only the two binary frames produce replies.
  const std::string req = "xx+++" + Request(0, 1, 0) + "\r\n" + devlink::AsciiRequest(0, 'F') +
                          Request(0, 5, 31);
  b.replies.clear();
  // Feeding one byte per millisecond checks that frames split across many receive calls are still
  // reassembled.
  for (char c : req) {
    b.meter.receive(std::string(1, c));
    b.loop.runFor(1);
  }
  b.loop.runFor(10);
  ASSERT_EQ(b.replies.size(), 2u);
  EXPECT_EQ(Value(b.replies[0]), 908151405u);
  EXPECT_EQ(Value(b.replies[1]), b.meter.parameterBits(31));
  // Bytes that belong to no frame are counted as noise.
  EXPECT_GT(b.meter.counters().noiseBytes, 0);
}

TEST(SimMeter, OwnAddressAndBadChecksumsAreIgnored) {
  sim::SimOptions o;
  o.address = 7;
  Bench b(o);
  // With address 7 set, requests to any other address are dropped without a reply.
  EXPECT_TRUE(b.ask(devlink::AsciiRequest(6, '0')).empty());
  EXPECT_EQ(b.ask(devlink::AsciiRequest(7, '0')).size(), 1u);
  // Console mode is entered through the meter's own address, or the binary requests below would be
  // ignored.
  b.ask(devlink::AsciiRequest(7, 'F'));
  EXPECT_TRUE(b.ask(Request(6, 1, 0)).empty());
  EXPECT_EQ(b.ask(Request(7, 1, 0)).size(), 1u);
  std::string bad = Request(7, 1, 0);
  // Changing byte 9 of the 11-byte frame breaks its checksum, so the frame is dropped.
  bad[9] = static_cast<char>(bad[9] + 1);
  EXPECT_TRUE(b.ask(bad).empty());
  EXPECT_TRUE(b.ask("#070C8\r").empty());  // ASCII with a wrong checksum
  // The two bad frames, one binary and one ASCII, are counted once each.
  EXPECT_EQ(b.meter.counters().badChecksums, 2);
  // The default meter answers every address.
  Bench all;
  // Address 200 is answered, showing the meter accepts any address when none is set.
  EXPECT_EQ(all.ask(devlink::AsciiRequest(200, '0')).size(), 1u);
}

// --- Faults ---

namespace {

// Runs archive reads under the given faults and records one letter per request from its first
// reply: '-' for none, 'p' for short, 's' for long, 'c' for 11 bytes with a bad checksum, and 'g'
// for good.
std::string Outcomes(std::uint64_t seed, const sim::FaultOptions& faults, int requests) {
  sim::SimOptions o;
  o.seed = seed;
  o.faults = faults;
  Bench b(o);
  b.console();
  std::string out;
  for (int i = 0; i < requests; ++i) {
    // Each request gets 2000 ms of virtual time before its outcome is recorded.
    const auto r = b.ask(Request(0, 6, static_cast<std::uint16_t>(i)), 2000);
    if (r.empty()) out += '-';
    else if (r[0].size() < 11) out += 'p';
    else if (r[0].size() > 11) out += 's';
    else if (!GoodReply(r[0])) out += 'c';
    else out += 'g';
  }
  return out;
}

}  // namespace

TEST(SimMeter, FaultsRepeatWithTheSeed) {
  sim::FaultOptions f;
  f.dropProbability = 0.1;
  f.corruptProbability = 0.1;
  f.partialProbability = 0.1;
  f.surplusProbability = 0.1;
  const std::string a = Outcomes(42, f, 200), b = Outcomes(42, f, 200), c = Outcomes(43, f, 200);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // At 10% per fault kind over 200 requests, every one of the five outcome letters has to appear
  // at least once.
  for (char kind : std::string("-pscg")) EXPECT_NE(a.find(kind), std::string::npos) << kind;

  // A fresh run with seed 42 repeats a's outcomes, so its counters can be checked against a's
  // letters.
  sim::SimOptions o;
  o.seed = 42;
  o.faults = f;
  Bench counted(o);
  counted.console();
  for (int i = 0; i < 200; ++i) counted.ask(Request(0, 6, static_cast<std::uint16_t>(i)), 2000);
  const auto& n = counted.meter.counters();
  EXPECT_EQ(n.dropped, static_cast<long>(std::count(a.begin(), a.end(), '-')));
  EXPECT_EQ(n.partial, static_cast<long>(std::count(a.begin(), a.end(), 'p')));
  EXPECT_EQ(n.surplus, static_cast<long>(std::count(a.begin(), a.end(), 's')));
  // Every request that is not dropped counts as a reply, including partial and surplus ones.
  EXPECT_EQ(n.replies, 200 - n.dropped);
  // The 'c' letter only counts replies of full length, so the corrupted counter may be higher.
  EXPECT_GE(n.corrupted, static_cast<long>(std::count(a.begin(), a.end(), 'c')));
}

TEST(SimMeter, LateRepliesAndSilence) {
  sim::SimOptions o;
  o.latencyMs = 5;
  o.faults.lateProbability = 1;
  o.faults.lateMs = 3000;
  o.faults.silentAfter = 2;
  Bench b(o);
  b.console();
  // Every reply is late by 3000 ms on top of the 5 ms latency, so a run of 3000 ms ends before the
  // reply arrives.
  EXPECT_TRUE(b.ask(Request(0, 1, 0), 3000).empty());  // not yet
  b.loop.runFor(10);
  EXPECT_EQ(b.replies.size(), 1u);  // 3005 ms after the request
  // A run of 4000 ms covers the 3005 ms delay.
  EXPECT_EQ(b.ask(Request(0, 1, 0), 4000).size(), 1u);
  EXPECT_TRUE(b.ask(Request(0, 1, 0), 4000).empty());  // silent after two replies
  EXPECT_EQ(b.meter.counters().late, 2);
  // With silentAfter at 2, the third request is not answered and is counted once as silenced.
  EXPECT_EQ(b.meter.counters().silenced, 1);
}

// A slow network link holds the text replies back: every K-th by a fixed delay, or each by a
// delay drawn from a range; binary replies are not held.
TEST(SimMeter, TextRepliesHeldBackAsASlowLinkDoes) {
  sim::SimOptions every3rd;
  every3rd.faults.textLateEvery = 3;
  every3rd.faults.textLateMs = 250;
  Bench late(every3rd);
  for (int reply = 1; reply <= 6; ++reply) {
    // The third and sixth replies are held back. After 10 ms they are missing, and the further 240
    // ms reaches the 250 ms delay and releases them.
    const bool held = reply % 3 == 0;
    EXPECT_EQ(late.ask(devlink::AsciiRequest(0, '2'), 10).size(), held ? 0u : 1u) << reply;
    late.loop.runFor(240);
    EXPECT_EQ(late.replies.size(), 1u) << reply;
  }
  late.console();
  // Binary replies are not held, so askOne's default 50 ms is enough.
  EXPECT_TRUE(GoodReply(late.askOne(Request(0, 1, 0))));

  sim::SimOptions range;
  range.faults.textDelayMinMs = 100;
  range.faults.textDelayMaxMs = 200;
  Bench slow(range);
  for (int reply = 1; reply <= 20; ++reply) {
    // 99 ms is below the 100 ms minimum. The further 102 ms gives 201 ms, past the 200 ms maximum.
    EXPECT_TRUE(slow.ask(devlink::AsciiRequest(0, '2'), 99).empty()) << reply;
    slow.loop.runFor(102);
    EXPECT_EQ(slow.replies.size(), 1u) << reply;
  }
}

// --- The in-memory line with MSComm ---

TEST(SimulatedLine, ClockSetAndReadThroughThePort) {
  platform::VirtualLoop loop;
  sim::SimulatedLine sim(loop);
  // The port is opened through the line's factory, so Output reaches the simulated meter and its
  // replies fill the input buffer.
  platform::MSComm comm(sim.factory());
  comm.CommPort = "sim";
  comm.Settings = "9600,N,8,1";
  comm.InputMode = platform::MSComm::comInputModeBinary;
  comm.SetPortOpen(true);
  comm.Output(devlink::AsciiRequest(0, 'F'));
  comm.Output(Request(0, 0, 0, 1001010000));  // 2010-01-01 00:00
  // runUntil runs the loop until the condition holds or 1000 ms pass. Eleven bytes make one full
  // binary reply.
  ASSERT_TRUE(loop.runUntil([&] { return comm.InBufferCount() == 11; }, 1000));
  EXPECT_TRUE(GoodReply(comm.Input()));
  comm.Output(Request(0, 1, 0));
  ASSERT_TRUE(loop.runUntil([&] { return comm.InBufferCount() == 11; }, 1000));
  EXPECT_EQ(Value(comm.Input()), 1001010000u);
  // 9600 baud: 11 bytes each way take about 23 ms.
  EXPECT_GE(loop.monotonicMs(), 20);
  // The 'F' request is ASCII, so only the two binary requests are counted.
  EXPECT_EQ(sim.meter().counters().binaryRequests, 2);
}

TEST(SimulatedLine, ModemDialPassThroughEscapeHangUp) {
  platform::VirtualLoop loop;
  sim::SimOptions o;
  o.modem = true;
  o.modemOptions.connectDelayMs = 8000;
  sim::SimulatedLine sim(loop, o);
  ASSERT_NE(sim.modem(), nullptr);
  platform::MSComm comm(sim.factory());
  comm.CommPort = "sim";
  comm.SetPortOpen(true);

  // Command state: the meter hears nothing.
  comm.Output(devlink::AsciiRequest(0, '0'));
  loop.runFor(100);
  // In command state, a line that is not an AT command gets ERROR.
  EXPECT_EQ(comm.Input(), "\r\nERROR\r\n");
  comm.Output("AT\r");
  loop.runFor(100);
  EXPECT_EQ(comm.Input(), "\r\nOK\r\n");
  // Nothing typed in command state has reached the meter.
  EXPECT_EQ(sim.meter().counters().asciiRequests, 0);

  // The bare number dials.
  comm.Output("+79001234567\r");
  // With connectDelayMs at 8000, nothing has arrived by 7000 ms, and CONNECT has arrived by 9000
  // ms.
  loop.runFor(7000);
  EXPECT_EQ(comm.InBufferCount(), 0u);
  loop.runFor(2000);
  EXPECT_EQ(comm.Input(), "\r\nCONNECT 9600\r\n");
  EXPECT_EQ(sim.modem()->state(), sim::Modem::State::Data);
  EXPECT_EQ(sim.modem()->lastDialled(), "+79001234567");

  // Data state: frames pass to the meter and back.
  comm.Output(devlink::AsciiRequest(0, 'F'));
  comm.Output(Request(0, 1, 0));
  ASSERT_TRUE(loop.runUntil([&] { return comm.InBufferCount() == 11; }, 1000));
  EXPECT_TRUE(GoodReply(comm.Input()));

  // "+++", then a quiet second: command state again.
  comm.Output("+++");
  loop.runFor(500);
  // Within 500 ms of the plus run no OK has come, because the escape needs the quiet second.
  EXPECT_EQ(comm.InBufferCount(), 0u);
  loop.runFor(1000);
  EXPECT_EQ(comm.Input(), "\r\nOK\r\n");
  EXPECT_EQ(sim.modem()->state(), sim::Modem::State::Command);
  // ATH drops the call while staying in command state.
  comm.Output("ATH\r");
  loop.runFor(100);
  EXPECT_EQ(comm.Input(), "\r\nOK\r\n");
  EXPECT_FALSE(sim.modem()->callUp());

  // ATD dials too.
  comm.Output("ATD89001234567\r");
  // A run of 9000 ms covers the 8000 ms connect delay again.
  loop.runFor(9000);
  EXPECT_EQ(comm.Input(), "\r\nCONNECT 9600\r\n");
  EXPECT_EQ(sim.modem()->lastDialled(), "89001234567");
}

TEST(SimulatedLine, PlusBytesInsideDataAreNoEscape) {
  platform::VirtualLoop loop;
  sim::SimOptions o;
  o.modem = true;
  sim::SimulatedLine sim(loop, o);
  sim::Modem& modem = *sim.modem();
  std::string got;
  // Replacing send collects the modem's output here without going through a port.
  modem.send = [&](const std::string& b) { got += b; };
  // A bare number ending in CR dials. With default options, the call is in data state within 10
  // ms.
  modem.receive("123\r");
  loop.runFor(10);
  EXPECT_EQ(modem.state(), sim::Modem::State::Data);
  modem.receive("+++X");  // more data right after: not an escape
  loop.runFor(3000);
  EXPECT_EQ(modem.state(), sim::Modem::State::Data);
  // No escape was counted, even after three seconds of virtual time.
  EXPECT_EQ(modem.escapes(), 0);
}

TEST(SimulatedLine, FailedDialStaysInCommandState) {
  platform::VirtualLoop loop;
  sim::SimOptions o;
  o.modem = true;
  o.modemOptions.dialReply = "NO CARRIER";
  sim::SimulatedLine sim(loop, o);
  platform::MSComm comm(sim.factory());
  comm.CommPort = "sim";
  comm.SetPortOpen(true);
  // The configured dial reply is returned at once, and the modem stays in command state.
  comm.Output("89001234567\r");
  loop.runFor(100);
  EXPECT_EQ(comm.Input(), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(sim.modem()->state(), sim::Modem::State::Command);
}

// --- Memory file ---

TEST(SimMemoryFile, SavedMemoryLoadsAgain) {
  Bench b;
  b.console();
  // Writing 'Z' to the first settings position and setting the clock give two changes that must
  // survive the save and load.
  b.ask(Request(0, 7, 3900, 'Z'));
  b.ask(Request(0, 0, 0, 1001010000));
  const std::string path = ::testing::TempDir() + "sim_memory.json";
  sim::SaveMemoryFile(b.meter.memory(), path);
  const sim::MeterMemory m = sim::LoadMemoryFile(path);
  EXPECT_EQ(m.archive, b.meter.memory().archive);
  EXPECT_EQ(m.params, b.meter.memory().params);
  EXPECT_EQ(m.gsm, b.meter.memory().gsm);
  EXPECT_EQ(m.gsm[0], 'Z');
  EXPECT_DOUBLE_EQ(m.clockOffsetDays, b.meter.memory().clockOffsetDays);
  EXPECT_EQ(m.flow.seed, b.meter.memory().flow.seed);
  EXPECT_EQ(m.flow.startHour, b.meter.memory().flow.startHour);

  sim::SimOptions other;
  other.seed = 99;
  // A meter with another seed takes the loaded memory. Running it to b's moment makes its clock
  // and live values match b's, so they come from the memory and not from the seed option.
  Bench c(other);
  c.meter.setMemory(m);
  c.loop.runFor(b.loop.monotonicMs());  // the same moment as b's
  EXPECT_EQ(c.meter.clockPacked(), 1001010000u);
  EXPECT_EQ(c.meter.asciiValueText(3), b.meter.asciiValueText(3));

  // Loading a file that does not exist throws FileError.
  EXPECT_THROW(sim::LoadMemoryFile(::testing::TempDir() + "no_such_memory.json"),
               platform::FileError);
  std::remove(path.c_str());
}
