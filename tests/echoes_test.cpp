// What a connection shows about echoes: the reply found behind an adapter's echo however the
// bytes arrive, and the header bytes a meter is held to once it has shown it repeats them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "archive/echoes.h"
#include "link/frames.h"

using namespace archive;

namespace {

const devlink::Frame kRequest = devlink::BinaryRequest(1, 6, 700, 0);
const std::string kEcho = devlink::FrameBytes(kRequest);
const std::string kReply = devlink::FrameBytes(devlink::BinaryRequest(1, 6, 700, 4242));
const std::string kConsoleEcho = devlink::AsciiRequest(1, 'F');

// Sends the request (a reading, as the engine sends it where the header holds the position),
// then hands the reader each piece; returns what the last piece gave, and fails if an earlier
// one gave anything.
std::optional<devlink::Frame> Exchange(ReplyReader& reader, const std::vector<std::string>& pieces,
                                       const std::string& where,
                                       const devlink::Frame& request = kRequest) {
  reader.Sent(request, {}, true, ReplyReader::Repeat::AtOnce);
  std::optional<devlink::Frame> got;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    got = reader.Arrived(pieces[i]);
    if (i + 1 < pieces.size()) {
      EXPECT_FALSE(got) << where << ": a reply before piece " << i + 1;
    }
  }
  return got;
}

enum class Line { New, Echoes, WithoutEcho };

// A reader that has seen three exchanges of the line's kind.
ReplyReader ReaderOn(Line line) {
  ReplyReader reader;
  for (int i = 0; line != Line::New && i < kEchoEvidence; ++i) {
    const auto got = Exchange(reader, {line == Line::Echoes ? kEcho + kReply : kReply}, "history");
    EXPECT_TRUE(got);
    reader.Accepted();
  }
  return reader;
}

}  // namespace

TEST(ReplyReader, FindsTheReplyBehindTheEchoHoweverTheBytesArrive) {
  struct Case {
    const char* what;
    Line line;
    std::vector<std::string> pieces;
    std::optional<std::string> reply;  // the frame handed over at the last piece
  };
  const std::string junk = "\x55\r\x01";
  const Case cases[] = {
      {"a reply on a direct line", Line::New, {kReply}, kReply},
      {"echo and reply in one read", Line::New, {kEcho + kReply}, kReply},
      {"echo alone, then the reply", Line::New, {kEcho, kReply}, kReply},
      {"echo in pieces, then the reply", Line::New,
       {kEcho.substr(0, 3), kEcho.substr(3, 5), kEcho.substr(8), kReply}, kReply},
      {"echo and the reply's head, then its tail", Line::New,
       {kEcho + kReply.substr(0, 5), kReply.substr(5)}, kReply},
      {"stale bytes, echo, reply", Line::New, {junk + kEcho + kReply}, kReply},
      {"the console-mode requests' echoes first", Line::New,
       {kConsoleEcho + kConsoleEcho.substr(0, 4), kConsoleEcho.substr(4) + kEcho, kReply},
       kReply},
      {"echo, then a reply that repeats the request (a filler record)", Line::Echoes,
       {kEcho, kEcho}, kEcho},
      {"the echo alone is never a reply", Line::New, {kEcho}, std::nullopt},
      {"the echo alone on a line that echoes", Line::Echoes, {kEcho}, std::nullopt},
      {"a reply that repeats the request on a line without echo", Line::WithoutEcho, {kEcho},
       kEcho},
      {"echo and a partial reply", Line::New, {kEcho + kReply.substr(0, 6)}, std::nullopt},
      {"echo, reply and surplus bytes", Line::New, {kEcho + kReply + "\x55\r"}, std::nullopt},
      {"reply and surplus bytes", Line::WithoutEcho, {kReply + "\x55\r"}, std::nullopt},
      {"a babbling line", Line::New, {std::string(5000, '\x55') + kReply}, std::nullopt},
  };
  for (const auto& c : cases) {
    ReplyReader reader = ReaderOn(c.line);
    const auto got = Exchange(reader, c.pieces, c.what);
    ASSERT_EQ(got.has_value(), c.reply.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(devlink::FrameBytes(*got), *c.reply) << c.what;
    }
  }
}

TEST(ReplyReader, LearnsThatALineEchoesOnlyFromAnEchoWithADifferentReplyBehindItThatAnswers) {
  ReplyReader reader;
  // Two replies that repeat the request, one behind the other: a second reply to the same
  // request on a direct line looks so too; it shows nothing.
  Exchange(reader, {kEcho + kEcho}, "twice the request");
  reader.Accepted();
  EXPECT_FALSE(reader.LineEchoes());
  // A reply that repeats the request, and a stale reply to another request read with it (a
  // busy machine reads late): the stale one is not taken, and shows nothing either.
  const std::string stale = devlink::FrameBytes(devlink::BinaryRequest(1, 6, 699, 17));
  Exchange(reader, {kEcho + stale}, "the request, then a stale reply");
  EXPECT_FALSE(reader.LineEchoes());
  Exchange(reader, {kEcho + kReply}, "echo and reply");
  reader.Accepted();
  EXPECT_TRUE(reader.LineEchoes());
  reader.Reset();  // a new connection
  EXPECT_FALSE(reader.LineEchoes());
}

TEST(ReplyReader, AtTheTimeOutTheRequestAloneIsTheReplyUnlessTheLineHasShownAnEcho) {
  // A meter repeats its request when the record holds what the request carried (a clock or a
  // character written); through an echoing adapter the same bytes alone are an echo whose
  // reply never came.
  struct Case {
    const char* what;
    std::string stale;                 // what waited when the request went out
    std::vector<std::string> pieces;
    bool reply;                        // the request's bytes are the reply at the time-out
  };
  const Case cases[] = {
      {"a new line, a write", "", {kEcho}, true},
      {"the console-mode requests came back before the request", kConsoleEcho + kConsoleEcho,
       {kEcho}, false},
      {"the console-mode requests come back after the request", "", {kConsoleEcho + kEcho},
       false},
      {"more than the request waits", "", {kEcho + "\x55"}, false},
      {"nothing came", "", {""}, false},
  };
  for (const auto& c : cases) {
    ReplyReader reader;
    reader.Sent(kRequest, c.stale);
    for (const auto& piece : c.pieces) EXPECT_FALSE(reader.Arrived(piece)) << c.what;
    const auto got = reader.TimedOut();
    EXPECT_EQ(got.has_value(), c.reply) << c.what;
  }
}

TEST(ReplyReader, ALineThatReturnsEveryRequestHasShownNoMeterAndGivesNoReading) {
  // A loopback that lost the console-mode requests while it opened: every request comes back
  // alone, and nothing else does.
  ReplyReader reader;
  for (int i = 0; i < 5; ++i) {
    reader.Sent(kRequest, {}, true, ReplyReader::Repeat::AtOnce);
    EXPECT_FALSE(reader.Arrived(kEcho)) << i;
    EXPECT_FALSE(reader.TimedOut()) << i;
  }
  EXPECT_TRUE(reader.OnlyRequestsCameBack());
  EXPECT_FALSE(reader.MeterShown());

  // A meter shows itself by a reply that differs from its request; from then on a reply that
  // repeats a reading request is a record holding the request's filler.
  const auto clock = devlink::BinaryRequest(1, 1, 0, 908151405u);
  EXPECT_TRUE(Exchange(reader, {devlink::FrameBytes(clock)}, "clock",
                       devlink::BinaryRequest(1, 1, 0, 0)));
  reader.Accepted();
  EXPECT_TRUE(reader.MeterShown());
  EXPECT_FALSE(reader.OnlyRequestsCameBack());
  reader.Sent(kRequest, {}, true);
  EXPECT_FALSE(reader.Arrived(kEcho));
  EXPECT_TRUE(reader.TimedOut());
}

TEST(ReplyReader, TheRealReplyAfterAnEchoTakenIsHandedOverWhereverItComes) {
  // An adapter that echoes some requests: the echo of position 700 was taken at once on a line
  // that had shown no echo; the meter's reply to 700 comes after it, before or after the next
  // request went out, alone or behind that request's own echo.
  const auto next = devlink::BinaryRequest(1, 6, 701, 0);
  const std::string nextEcho = devlink::FrameBytes(next);
  const std::string nextReply = devlink::FrameBytes(devlink::BinaryRequest(1, 6, 701, 77));
  struct Case {
    const char* what;
    std::string stale;                // waiting when the next request went out
    std::vector<std::string> pieces;  // after it
    std::optional<std::string> reply;  // handed over as the next request's reply
  };
  const Case cases[] = {
      {"in the bytes dropped at the next request", kReply, {nextReply}, nextReply},
      {"alone after the next request", "", {kReply, nextReply}, nextReply},
      {"with the next reply", "", {kReply + nextReply}, nextReply},
      {"behind the next request's echo", "", {nextEcho + kReply, nextReply}, nextReply},
      {"between the next echo and its reply", "", {nextEcho + kReply + nextReply}, nextReply},
      {"in pieces", "", {kReply.substr(0, 4), kReply.substr(4) + nextReply.substr(0, 2),
                         nextReply.substr(2)}, nextReply},
  };
  for (const auto& c : cases) {
    ReplyReader reader = ReaderOn(Line::WithoutEcho);
    const auto echo = Exchange(reader, {kEcho}, c.what);
    ASSERT_TRUE(echo) << c.what << ": the echo is taken at once";
    reader.Accepted();
    EXPECT_FALSE(reader.LineEchoes()) << c.what;

    reader.Sent(next, c.stale, true, ReplyReader::Repeat::AtOnce);
    std::optional<devlink::Frame> got;
    for (const auto& piece : c.pieces)
      if (!got) got = reader.Arrived(piece);
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(devlink::FrameBytes(*got), *c.reply) << c.what;
    const auto real = reader.TakeRealReplies();
    ASSERT_EQ(real.size(), 1u) << c.what;
    EXPECT_EQ(devlink::FrameBytes(real[0]), kReply) << c.what;
    EXPECT_TRUE(reader.LineEchoes()) << c.what;
    EXPECT_TRUE(reader.TakeRealReplies().empty()) << c.what << ": each once";
  }
}

TEST(ReplyReader, EchoesTakenOneAfterAnotherAreAllReplacedWhenTheirRepliesComeInOneRead) {
  // Over a network the engine reads on from echo to echo while the meter's replies wait
  // behind the first; then they come all at once, with the reply to the request outstanding.
  ReplyReader reader = ReaderOn(Line::WithoutEcho);
  std::string replies;
  for (std::uint16_t p = 690; p < 700; ++p) {
    const auto request = devlink::BinaryRequest(1, 6, p, 0);
    ASSERT_TRUE(Exchange(reader, {devlink::FrameBytes(request)}, "echo", request)) << p;
    reader.Accepted();
    replies += devlink::FrameBytes(devlink::BinaryRequest(1, 6, p, 5000u + p));
  }
  const auto got = Exchange(reader, {replies + kReply}, "all the replies");
  ASSERT_TRUE(got);
  EXPECT_EQ(devlink::FrameBytes(*got), kReply);
  const auto real = reader.TakeRealReplies();
  ASSERT_EQ(real.size(), 10u);
  for (std::uint16_t i = 0; i < 10; ++i) EXPECT_EQ(devlink::ReplyValue(real[i]), 5690u + i);
}

TEST(ReplyReader, ALineThatEchoesSomeRequestsStillTakesARecordThatRepeatsItsRequest) {
  // Known to echo, and then a reply came with no echo before it: a reply that repeats its
  // request (a record holding the filler) is the meter's when nothing else comes.
  ReplyReader reader = ReaderOn(Line::Echoes);
  ASSERT_TRUE(Exchange(reader, {kReply}, "a reply the adapter did not echo"));
  reader.Accepted();
  EXPECT_TRUE(Exchange(reader, {kEcho}, "a filler record, taken at once"));

  // A line that echoes every request: the same bytes alone are an echo whose reply is late.
  ReplyReader always = ReaderOn(Line::Echoes);
  EXPECT_FALSE(Exchange(always, {kEcho}, "an echo alone"));
  EXPECT_FALSE(always.TimedOut());
}

TEST(ReplyReader, AnotherRequestForTheSameRecordEndsTheWaitForItsRealReply) {
  // The position asked for again (a second set-clock, a read repeated): its reply with other
  // data is the new request's, not proof of an echo.
  ReplyReader reader = ReaderOn(Line::WithoutEcho);
  ASSERT_TRUE(Exchange(reader, {kEcho}, "a filler record"));
  reader.Accepted();
  const auto again = devlink::BinaryRequest(1, 6, 700, 5);
  const auto got = Exchange(reader, {kReply}, "the same record again", again);
  ASSERT_TRUE(got);
  EXPECT_EQ(devlink::FrameBytes(*got), kReply);
  EXPECT_TRUE(reader.TakeRealReplies().empty());
  EXPECT_FALSE(reader.LineEchoes());
}

namespace {

// A header as a meter shapes it from the request.
using Shape = devlink::Frame (*)(const devlink::Frame& request);
devlink::Frame Echoed(const devlink::Frame& r) { return r; }
devlink::Frame OtherAddress(const devlink::Frame& r) {
  auto f = r;
  f[1] ^= 0xFF;
  return f;
}
devlink::Frame Zero(const devlink::Frame& r) {
  auto f = r;
  f[1] = f[2] = f[3] = f[4] = 0;
  return f;
}

struct Step {
  int position;       // the position asked for
  int answers;        // the position the reply answers
  bool expected;      // taken as answering the request
};

devlink::Frame Address2(const devlink::Frame& r) {
  auto f = r;
  f[1] = 2;
  return f;
}

}  // namespace

TEST(HeaderEcho, HoldsEveryHeaderByteTheMeterHasRepeatedAndNeverLetsGo) {
  struct Case {
    const char* what;
    Shape shape;
    std::vector<Step> steps;
    bool positionHeld;  // at the end
    std::uint8_t address = 1;  // asked for
  };
  // A stall worked off: ten stale replies to position 4 in a row while 5 is asked for.
  std::vector<Step> stall = {{0, 0, true}, {1, 1, true}, {2, 2, true}, {3, 3, true},
                             {4, 4, true}};
  for (int i = 0; i < 10; ++i) stall.push_back({5, 4, false});
  stall.push_back({5, 5, true});
  const Case cases[] = {
      {"a meter that echoes the whole header, after a stall", Echoed, stall, true},
      {"a meter that echoes command and position, asked by address 0, after a stall",
       OtherAddress,
       [&] {
         // The address differs from the first reply on: asked again twice, then no longer
         // compared.
         std::vector<Step> s = {{0, 0, false}, {0, 0, false}};
         s.insert(s.end(), stall.begin(), stall.end());
         return s;
       }(),
       true, 0},
      {"another device's replies to address 1 are never taken, however often they come",
       Address2, std::vector<Step>(8, Step{0, 0, false}), false},
      {"a stale reply before the position is learned", Echoed,
       {{0, 0, true}, {1, 0, false}, {1, 1, true}, {2, 2, true}, {3, 3, true}, {4, 3, false}},
       true},
      {"a meter that does not echo: read by the sum alone after the evidence", Zero,
       {{0, 0, false}, {0, 0, false}, {0, 0, true}, {1, 1, false}, {1, 1, false}, {1, 1, true},
        {2, 2, true}, {3, 3, true},
        // the position's high byte, zero until now, differs from 256 on
        {300, 300, false}, {300, 300, false}, {300, 300, true}, {301, 301, true}},
       false},
      {"repeated clock reads at position 0 teach nothing about the position", Zero,
       {{0, 0, false}, {0, 0, false}, {0, 0, true}, {0, 0, true}, {0, 0, true}, {0, 0, true},
        {1, 1, false}, {1, 1, false}, {1, 1, true}, {2, 2, true}},
       false},
  };
  for (const auto& c : cases) {
    HeaderEcho echo;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const auto request =
          devlink::BinaryRequest(c.address, 6, static_cast<std::uint16_t>(s.position), 0);
      const auto answered =
          devlink::BinaryRequest(c.address, 6, static_cast<std::uint16_t>(s.answers), 9);
      EXPECT_EQ(echo.Answers(request, c.shape(answered)), s.expected) << c.what << ", step " << i;
    }
    EXPECT_EQ(echo.PositionHeld(), c.positionHeld) << c.what;
  }
}

TEST(HeaderEcho, NamesAnotherDeviceUntilAReplyAnswers) {
  HeaderEcho echo;
  const auto request = devlink::BinaryRequest(1, 5, 0, 0);
  EXPECT_FALSE(echo.Answers(request, Address2(request)));
  EXPECT_EQ(echo.OtherDevice(), std::optional<std::uint8_t>(2));
  EXPECT_TRUE(echo.Answers(request, request));
  EXPECT_FALSE(echo.OtherDevice());
}

TEST(HeaderEcho, AFrameThatDoesNotEndWithTheMetersTrailerIsNotAReply) {
  // A partial reply (6 bytes) and the head of a late one behind it: 11 bytes with the
  // position asked for, and a sum that may hold by chance.
  HeaderEcho echo;
  for (std::uint16_t p = 0; p < kEchoEvidence; ++p) {
    const auto request = devlink::BinaryRequest(0, 6, p, 0);
    EXPECT_TRUE(echo.Answers(request, devlink::BinaryRequest(0, 6, p, 1000u + p)));
  }
  const auto request = devlink::BinaryRequest(0, 6, 1222, 0);
  auto misaligned = devlink::BinaryRequest(0, 6, 1222, 0x060023A4u);
  misaligned[10] = 0x04;
  EXPECT_FALSE(echo.Answers(request, misaligned));
  EXPECT_TRUE(echo.Answers(request, devlink::BinaryRequest(0, 6, 1222, 12591780u)));
}
