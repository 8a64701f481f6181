// The platform layer: day counts, the virtual-time loop and timers, line settings, port
// names, Windows-1251 and number conversion.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/controls.h"
#include "platform/epoll_loop.h"
#include "platform/errors.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "platform/virtual/memory_line.h"
#include "platform/virtual/virtual_loop.h"

using namespace platform;

// Day count 0 is 1899-12-30, so 1900-01-01 is 2 and noon adds 0.5; the round trips check that
// seconds and a leap day survive decoding.
TEST(DayCount, KnownDatesAndRoundTrip) {
  EXPECT_DOUBLE_EQ(EncodeDateTime({1899, 12, 30}), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDateTime({1900, 1, 1}), 2.0);
  EXPECT_DOUBLE_EQ(EncodeDateTime({2009, 8, 15, 12, 0, 0, 0}), 40040.5);
  const DateTime t = DecodeDateTime(EncodeDateTime({2009, 8, 15, 14, 5, 59, 0}));
  EXPECT_EQ(t.year, 2009);
  EXPECT_EQ(t.month, 8);
  EXPECT_EQ(t.day, 15);
  EXPECT_EQ(t.hour, 14);
  EXPECT_EQ(t.minute, 5);
  EXPECT_EQ(t.second, 59);
  const DateTime leap = DecodeDateTime(EncodeDateTime({2024, 2, 29, 23, 59, 0, 0}));
  EXPECT_EQ(leap.month, 2);
  EXPECT_EQ(leap.day, 29);
}

// Delays are in milliseconds of virtual time; runFor moves that time on and runs due events at
// once, without sleeping.
TEST(VirtualLoop, RunsEventsInTimeOrderWithoutWaiting) {
  VirtualLoop loop;
  std::vector<int> order;
  loop.schedule(30000, [&] { order.push_back(30000); });
  loop.schedule(10, [&] { order.push_back(10); });
  loop.schedule(0, [&] { order.push_back(0); });
  const auto cancelled = loop.schedule(5, [&] { order.push_back(5); });
  loop.schedule(10, [&] { order.push_back(11); });  // same time: in scheduling order
  // The event at 5 was cancelled before running, so it never appears in the order.
  loop.cancel(cancelled);
  const double before = loop.now();
  loop.runFor(30000);
  EXPECT_EQ(order, (std::vector<int>{0, 10, 11, 30000}));
  EXPECT_EQ(loop.monotonicMs(), 30000);
  // now() counts days, so 30000 ms is 30 / 86400 of a day; multiplying by 86400 gives the 30
  // seconds back.
  EXPECT_NEAR((loop.now() - before) * 86400.0, 30.0, 1e-6);
}

TEST(VirtualLoop, TimerTicksAndOneShotDisablesItself) {
  VirtualLoop loop;
  // A repeating timer of 1000 ms ticks 65 times in 65000 ms; the one-shot timer fires at 30000 and
  // its handler turns it off.
  Timer ticking(loop, 1000, true);
  Timer oneShot(loop, 30000, false);
  int ticks = 0, shots = 0;
  ticking.OnTimer = [&] { ++ticks; };
  oneShot.OnTimer = [&] { ++shots; oneShot.SetEnabled(false); };
  oneShot.SetEnabled(true);
  loop.runFor(65000);
  EXPECT_EQ(ticks, 65);
  EXPECT_EQ(shots, 1);
  ticking.SetInterval(100);  // takes effect at once
  // With the interval at 100 ms, 1000 ms more gives 10 more ticks: 65 + 10 = 75.
  loop.runFor(1000);
  EXPECT_EQ(ticks, 75);
}

TEST(LineSettings, ParsesTheListAndRejectsOthers) {
  for (const char* text : {"600,N,8,1", "9600,N,8,1", "115200,N,8,1", "19200,E,7,2"})
    EXPECT_NO_THROW(ParseLineSettings(text)) << text;
  const LineSettings s = ParseLineSettings("57600,N,8,1");
  EXPECT_EQ(s.baud, 57600);
  EXPECT_EQ(s.parity, 'N');
  // Unknown parity, missing stop bits, 9 data bits, 3 stop bits and a zero or negative speed are
  // all rejected with PortError.
  for (const char* text : {"9600,Q,8,1", "abc", "", "9600,N,8", "9600,N,9,1", "9600,N,8,3",
                           "-9600,N,8,1", "0,N,8,1"})
    EXPECT_THROW(ParseLineSettings(text), PortError) << text;
}

TEST(PortNames, NumbersPathsAndNonsense) {
  // A number n names /dev/ttyS(n−1); a path is kept as given; 0, negative numbers and Windows
  // names are refused.
  EXPECT_EQ(PortPath("1"), "/dev/ttyS0");
  EXPECT_EQ(PortPath("9"), "/dev/ttyS8");
  EXPECT_EQ(PortPath("/dev/ttyUSB0"), "/dev/ttyUSB0");
  for (const char* text : {"x", "0", "", "-1", "COM1"}) EXPECT_THROW(PortPath(text), PortError) << text;
}

TEST(Cp1251, RoundTripsRussianAndRefusesWhatItCannotHold) {
  const std::string utf8 = "Архив ёЁ №1 «Ж»";
  const std::string bytes = ToCp1251(utf8);
  // The text has 15 characters and each becomes one byte.
  EXPECT_EQ(bytes.size(), 15u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xC0);  // А
  EXPECT_EQ(static_cast<unsigned char>(ToCp1251("Ж")[0]), 0xC6);
  EXPECT_EQ(static_cast<unsigned char>(ToCp1251("№")[0]), 0xB9);
  EXPECT_EQ(FromCp1251(bytes), utf8);
  // Characters outside the code page and bytes that are not UTF-8 give no value from TryToCp1251,
  // while ToCp1251 throws ConversionError instead.
  EXPECT_FALSE(TryToCp1251("日本").has_value());
  EXPECT_FALSE(TryToCp1251("\xff").has_value());
  EXPECT_THROW(ToCp1251("€ ok, but 😀 not"), ConversionError);
  std::string all;
  for (int b = 0; b < 256; ++b)
    if (b != 0x98) all += static_cast<char>(b);  // 0x98 is unassigned
  // Every assigned byte decodes to UTF-8 and encodes back to the same byte.
  EXPECT_EQ(TryToCp1251(FromCp1251(all)), all);
}

TEST(Utf8, WellFormedTextOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},         {"ascii", true},       {"Котельная №1", true},
      {"日本 😀", true},  {"\xC0\xAF", false},   // an overlong "/"
      {"\xED\xA0\x80", false},                   // a surrogate
      {"\xF4\x90\x80\x80", false},               // past U+10FFFF
      {"\xD0", false},   {"\xDE\xE3", false},     // cut short; Windows-1251 "Юг"
  };
  // The empty string counts as well-formed UTF-8.
  for (const auto& [text, utf8] : cases) EXPECT_EQ(IsUtf8(text), utf8) << text;
}

TEST(Integers, ParseLikeThePlatformConversion) {
  EXPECT_EQ(ParseInteger("300"), 300);
  EXPECT_EQ(ParseInteger(" -5 "), -5);
  // Surrounding spaces are allowed, but fractions, trailing letters, a lone sign and numbers that
  // do not fit all throw.
  for (const char* text : {"abc", "", "1.5", "12a", "-", "99999999999999999999"})
    EXPECT_THROW(ParseInteger(text), ConversionError) << text;
}

TEST(MemoryLine, BytesCrossAtTheLineSpeed) {
  VirtualLoop loop;
  MemoryLine line(loop);
  MSComm comm(line.factory());
  comm.Settings = "9600,N,8,1";  // 1041 us a byte
  std::string peerGot;
  line.onPeerReceives = [&](const std::string& b) { peerGot += b; };
  comm.SetPortOpen(true);
  comm.Output("#00FF\r");
  // At 1041 µs a byte, four bytes take 4.16 ms and the fifth would end at 5.2 ms, so after 5 ms
  // the peer has four; after 15 ms all six have arrived.
  loop.runFor(5);
  EXPECT_EQ(peerGot.size(), 4u);
  loop.runFor(10);
  EXPECT_EQ(peerGot, "#00FF\r");
  line.peerSend("ok");
  // Two bytes need 2.08 ms, so 3 ms delivers both.
  loop.runFor(3);
  EXPECT_EQ(comm.InBufferCount(), 2u);
  EXPECT_EQ(comm.Input(), "ok");
  comm.SetPortOpen(false);
  // Writing to a closed port throws.
  EXPECT_THROW(comm.Output("x"), PortError);
  comm.SetPortOpen(false);  // closing twice does no harm
}

TEST(MemoryLine, TheReceiveBufferKeepsInBufferSizeBytesAndSaysOnceThatTheRestWasDropped) {
  VirtualLoop loop;
  MemoryLine line(loop);
  MSComm comm(line.factory());
  std::vector<std::string> said;
  comm.OnInputDropped = [&](const std::string& message) { said.push_back(message); };
  comm.CommPort = "/dev/ttyUSB0";
  comm.InBufferSize = 16;
  comm.SetPortOpen(true);
  // 110 bytes arrive into a 16-byte buffer: the first 16 are kept, the other 94 are dropped, and
  // OnInputDropped is called once.
  line.peerSend(std::string(10, 'a') + std::string(100, 'b'));
  loop.runFor(100);
  EXPECT_EQ(comm.InBufferCount(), 16u);
  EXPECT_EQ(comm.Input(), std::string(10, 'a') + std::string(6, 'b'));  // the first ones
  line.peerSend(std::string(40, 'c'));  // room again after a read; said no more
  loop.runFor(100);
  EXPECT_EQ(comm.Input(), std::string(16, 'c'));
  EXPECT_EQ(said, std::vector<std::string>{
                      "Порт /dev/ttyUSB0: в приёмном буфере больше 16 байт, лишние отброшены"});
  comm.SetPortOpen(false);
  // Reopening resets the once-only message, so the 20 bytes of 'd' overflow and are reported a
  // second time.
  comm.SetPortOpen(true);  // a new opening says it again
  line.peerSend(std::string(20, 'd'));
  loop.runFor(100);
  EXPECT_EQ(said.size(), 2u);
}

TEST(MemoryLine, BytesWrittenRightBeforeCloseStillCrossTheLine) {
  // Stop writes its frame and closes the port at once: the closed port's device is gone by
  // the time the bytes arrive, and the line must not reach back into it.
  VirtualLoop loop;
  MemoryLine line(loop);
  MSComm comm(line.factory());
  std::string peerGot;
  line.onPeerReceives = [&](const std::string& b) { peerGot += b; };
  comm.SetPortOpen(true);
  comm.Output("stop");
  comm.SetPortOpen(false);
  // The bytes written before the close still reach the peer when virtual time runs on.
  loop.runFor(10);
  EXPECT_EQ(peerGot, "stop");
}

// The meters are set to the zone's standard time: a change of daylight saving must not move it.
TEST(ZoneOffsets, StandardTimeLeavesDaylightSavingOutOnEitherHemisphere) {
  // TZ is saved and restored after the loop, with tzset, so later tests see the original zone.
  const char* old = std::getenv("TZ");
  const std::string kept = old ? old : "";
  const std::pair<const char*, int> zones[] = {
      {"UTC", 0}, {"Europe/Moscow", 10800}, {"Europe/Berlin", 3600},
      {"Australia/Sydney", 36000}, {"America/New_York", -18000}};
  for (const auto& [zone, standard] : zones) {
    // tzset makes the C library read the new TZ before the offsets are asked for.
    setenv("TZ", zone, 1);
    tzset();
    EXPECT_EQ(platform::StandardUtcOffsetSeconds(), standard) << zone;
    const int now = platform::LocalUtcOffsetSeconds();
    // Depending on the date of the run, the local offset is standard time or one hour more, as in
    // summer; Sydney's standard offset is 10 h, 36000 s.
    EXPECT_TRUE(now == standard || now == standard + 3600) << zone << " " << now;
  }
  if (old) setenv("TZ", kept.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

namespace {

// A pipe whose ends close with the object.
struct Pipe {
  // fd[0] is the read end and fd[1] the write end.
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    for (int f : fd) ::close(f);
  }
};

}  // namespace

TEST(EpollLoop, TimersInDueOrderCancelledOnesNever) {
  platform::EpollLoop loop;
  std::vector<std::string> ran;
  loop.schedule(30, [&] { ran.push_back("30"); });
  const platform::TaskId dropped = loop.schedule(10, [&] { ran.push_back("dropped"); });
  // The task at 0 ms cancels the task due at 10 ms before it runs and schedules one more for 5 ms
  // later.
  loop.schedule(0, [&] {
    ran.push_back("0");
    loop.cancel(dropped);
    loop.schedule(5, [&] { ran.push_back("5 from 0"); });
  });
  // The task at 40 ms ends run(), which returns the value given to quit.
  loop.schedule(40, [&] { loop.quit(7); });
  const std::int64_t began = loop.monotonicMs();
  EXPECT_EQ(loop.run(), 7);
  EXPECT_EQ(ran, (std::vector<std::string>{"0", "5 from 0", "30"}));
  EXPECT_GE(loop.monotonicMs() - began, 40);
}

TEST(EpollLoop, WatchesCallWhileDataWaitsAndStopWhenCancelled) {
  platform::EpollLoop loop;
  Pipe a, b;
  std::string got;
  platform::TaskId watchB = 0;
  loop.watchReadable(a.fd[0], [&] {
    char c;
    ASSERT_EQ(::read(a.fd[0], &c, 1), 1);  // one byte a call: the watch calls again
    got += c;
    if (got == "xy") loop.cancel(watchB);  // from here on b's bytes wake nobody
  });
  watchB = loop.watchReadable(b.fd[0], [&] { got += "B"; });
  // The first watch on b is cancelled before any byte arrives, so "B" can never be added.
  loop.cancel(watchB);
  watchB = loop.watchReadable(b.fd[0], [&] { got += "b"; });
  ASSERT_EQ(::write(a.fd[1], "xy", 2), 2);
  loop.schedule(50, [&] { loop.quit(0); });
  EXPECT_EQ(loop.run(), 0);
  EXPECT_EQ(got, "xy");
  ASSERT_EQ(::write(b.fd[1], "z", 1), 1);
  // A second run with a 20 ms quit shows that the byte written to b wakes no callback.
  loop.schedule(20, [&] { loop.quit(1); });
  EXPECT_EQ(loop.run(), 1);
  EXPECT_EQ(got, "xy");  // b's watch was cancelled
}
