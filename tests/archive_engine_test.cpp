// The exchange engine on virtual time against a scripted meter: completion, repeats after bad
// replies and time-outs, giving up, the two programs' thresholds and gauge rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "archive/engine.h"
#include "archive_peer.h"
#include "platform/virtual/virtual_loop.h"

using namespace archive;
using namespace platform;

namespace {

// The engine gets the loop, the port, the store and the four controls it reads and writes. The
// port is open and the engine is reset before any test starts an operation. Arriving bytes run the
// engine's idle handler, so each reply is taken up as soon as it lands. The engine is declared
// last because it is built from the other members.
struct EngineRig {
  explicit EngineRig(const EngineRules& rules)
      : engine(rules, loop, port, store, {&flag, &address, &status, &gauge}) {
    address.Text = "1";
    port.SetPortOpen(true);
    port.OnBytesArrived = [this] { engine.ApplicationEvents1Idle(); };
    status.OnChanged = [this](Control&) {
      const std::string& s = status.Panels[0];
      // Consecutive repeats of a status are kept once, so Saw() and statuses.back() see each
      // distinct change.
      if (statuses.empty() || statuses.back() != s) statuses.push_back(s);
    };
    // Records the outcome of each run that ends: true for completed, false for given up.
    engine.OnRunEnded = [this](bool ok) { ended.push_back(ok); };
    engine.ResetForStart();
  }
  bool RunToEnd(std::int64_t limitMs = 600000) {
    // The default limit is 600 s of virtual time. The result is false if the engine is still
    // running then.
    return loop.runUntil([this] { return !engine.Running(); }, limitMs);
  }
  bool Saw(const std::string& text) const {
    return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
  }

  VirtualLoop loop;
  MemoryLine line{loop};
  ScriptedMeter meter{line};
  MSComm port{line.factory()};
  RecordStore store;
  CheckBox flag{"CheckBox4", nullptr};
  ComboBox address{"ComboBox11", nullptr};
  StatusBar status{"StatusBar1", nullptr};
  Gauge gauge{"Gauge1", nullptr};
  Engine engine;
  std::vector<std::string> statuses;
  std::vector<bool> ended;
};

struct RulesCase {
  const char* name;
  const EngineRules* rules;
};
// Tests that loop over kBoth check that both programs' rule sets behave alike.
const RulesCase kBoth[] = {{"arcgsm", &kArcgsmRules}, {"arcread", &kArcreadRules}};

}  // namespace

TEST(Engine, SingleRecordOperationsCompleteOnceOnTheFirstGoodReply) {
  for (const auto& c : kBoth) {
    EngineRig rig(*c.rules);
    int followUps = 0;
    rig.engine.SetFollowUp(kReadClock, [&] { ++followUps; });
    // Answers every request with this value.
    rig.meter.memory = [](const Request&) { return 908151405u; };
    rig.engine.StartOperation(kReadClock, 0, c.rules->singleRecordEnd());
    ASSERT_TRUE(rig.RunToEnd()) << c.name;
    // Ten more seconds show that nothing further is sent and the follow-up does not run again.
    rig.loop.runFor(10000);
    EXPECT_EQ(rig.meter.requests.size(), 1u) << c.name;
    EXPECT_EQ(followUps, 1) << c.name;
    EXPECT_EQ(rig.store.ArchiveValues[0], 908151405u);
    EXPECT_EQ(rig.statuses.back(), "Обмен с прибором завершен") << c.name;
    EXPECT_EQ(rig.ended, std::vector<bool>{true});
  }
}

TEST(Engine, BadChecksumIsAskedForAgainAndNeverCompletes) {
  // Also in arcread, whose single-record operations once completed on any 11-byte reply:
  // a corrupted clock must not be shown as the meter's clock.
  for (const auto& c : kBoth) {
    EngineRig rig(*c.rules);
    int shown = 0;
    rig.engine.SetFollowUp(kReadClock, [&] { ++shown; });
    int replies = 0;
    rig.meter.policy = [&](const Request&) {
      // The first reply has a bad checksum and the second is good. The follow-up must run only on
      // the good one.
      return ++replies == 1 ? Answer{Answer::BadChecksum, 77} : Answer{Answer::Value, 42};
    };
    rig.engine.StartOperation(kReadClock, 0, c.rules->singleRecordEnd());
    ASSERT_TRUE(rig.RunToEnd()) << c.name;
    EXPECT_EQ(rig.meter.requests.size(), 2u) << c.name;
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(rig.store.ArchiveValues[0], 42u) << c.name;
    EXPECT_TRUE(rig.Saw("Ошибка КС"));
  }
}

TEST(Engine, BadChecksumOnTheLastRecordRepeatsIt) {
  EngineRig rig(kArcgsmRules);
  bool once = false;
  rig.meter.policy = [&](const Request& r) {
    if (r.position == 199 && !once) {
      once = true;
      return Answer{Answer::BadChecksum, 0};
    }
    return Answer{Answer::Value, r.position};
  };
  // Positions 0 to 199 are read, 200 being the end. The single bad reply at 199 adds exactly one
  // request, 201 in all.
  rig.engine.StartOperation(kReadParams, 0, 200);
  ASSERT_TRUE(rig.RunToEnd());
  ASSERT_EQ(rig.meter.requests.size(), 201u);
  EXPECT_EQ(rig.meter.requests[199].position, 199);
  EXPECT_EQ(rig.meter.requests[200].position, 199);
  EXPECT_EQ(rig.ended, std::vector<bool>{true});
}

TEST(Engine, TimeoutsRepeatThenGiveUpAtTheProgramsLimit) {
  struct Case {
    const EngineRules* rules;
    int silentReplies;
    bool completes;
  };
  // arcgsm gives up on the 6th time-out in a row and arcread on the 20th.
  const Case cases[] = {
      {&kArcgsmRules, 5, true},    // five time-outs, then a good reply: the run goes on
      {&kArcgsmRules, 6, false},   // the sixth ends it
      {&kArcreadRules, 19, true},
      {&kArcreadRules, 20, false},
  };
  for (const auto& c : cases) {
    EngineRig rig(*c.rules);
    int silent = c.silentReplies;
    rig.meter.policy = [&](const Request& r) {
      if (r.position == 1 && silent > 0) {
        --silent;
        return Answer{Answer::Silent};
      }
      return Answer{Answer::Value, r.position};
    };
    rig.engine.StartOperation(kReadParams, 0, 3);
    rig.RunToEnd();
    rig.loop.runFor(60000);
    // Position 0 is answered. When the run completes, 1 + silent + 2 requests are sent (0, the
    // silent 1s, 1, 2). For example, 5 silent gives 8. When it gives up, it is position 0 plus the
    // silent 1s, so 6 silent gives 7.
    const auto expectedRequests = static_cast<std::size_t>(
        c.completes ? 3 + c.silentReplies : 1 + c.silentReplies);
    EXPECT_EQ(rig.meter.requests.size(), expectedRequests) << c.silentReplies;
    EXPECT_EQ(rig.ended, std::vector<bool>{c.completes}) << c.silentReplies;
    if (!c.completes) {
      const auto n = rig.statuses.size();
      ASSERT_GE(n, 2u);
      EXPECT_EQ(rig.statuses[n - 2], "Таймаут er=" + std::to_string(c.silentReplies));
      EXPECT_EQ(rig.statuses[n - 1], "Нет связи с прибором");
    } else {
      EXPECT_EQ(rig.engine.TimeoutCount, 0);  // a good reply starts the count again
    }
  }
}

TEST(Engine, ConsecutiveBadRepliesGiveUpLikeTimeouts) {
  for (const auto& c : kBoth) {
    EngineRig rig(*c.rules);
    rig.meter.policy = [](const Request&) { return Answer{Answer::BadChecksum, 1}; };
    rig.engine.StartOperation(kReadParams, 0, 200);
    rig.RunToEnd(60000);
    EXPECT_FALSE(rig.engine.Running()) << c.name;
    // Unbroken bad replies give up after as many requests as the rules' giveUpAfter.
    EXPECT_EQ(rig.meter.requests.size(), static_cast<std::size_t>(c.rules->giveUpAfter));
    EXPECT_EQ(rig.statuses.back(), "Нет связи с прибором");
    EXPECT_EQ(rig.ended, std::vector<bool>{false});
  }
}

TEST(Engine, TimeoutThresholdsOfTheTwoPrograms) {
  struct Case {
    const EngineRules* rules;
    std::int64_t quietMs;  // no re-send yet
    std::int64_t resentByMs;
  };
  // Each pair brackets the moment the first request is sent again: not before quietMs, but by
  // resentByMs.
  for (const auto& c : {Case{&kArcgsmRules, 2592, 2594}, Case{&kArcreadRules, 172, 174}}) {
    EngineRig rig(*c.rules);
    rig.meter.policy = [](const Request&) { return Answer{Answer::Silent}; };
    rig.engine.StartOperation(kReadParams, 0, 200);
    rig.loop.runFor(c.quietMs);
    EXPECT_EQ(rig.meter.requests.size(), 1u);
    rig.loop.runFor(c.resentByMs - c.quietMs);
    EXPECT_EQ(rig.meter.requests.size(), 2u);
    EXPECT_EQ(rig.statuses.back(), "Запрос данных");
    EXPECT_TRUE(rig.Saw("Таймаут er=1"));
  }
}

TEST(Engine, PartialAndSurplusRepliesAreDiscardedByTheResend) {
  EngineRig rig(kArcgsmRules);
  int n = 0;
  rig.meter.policy = [&](const Request& r) {
    ++n;
    // A 4-byte partial reply to the second request is never completed. Position 1 is asked for
    // again after the time-out.
    if (n == 2) return Answer{Answer::Raw, 0, std::string("#\x01\x05\x01", 4)};  // partial
    if (n == 4) {
      // A good reply and one byte too many: the stray byte trails into the next reply, which
      // then fails its checksum and is asked for again once the line is quiet.
      const auto f = devlink::FrameBytes(devlink::BinaryRequest(1, 5, r.position, r.position));
      return Answer{Answer::Raw, 0, f + "\x01"};
    }
    return Answer{Answer::Value, r.position};
  };
  rig.engine.StartOperation(kReadParams, 0, 5);
  ASSERT_TRUE(rig.RunToEnd());
  EXPECT_EQ(rig.ended, std::vector<bool>{true});
  std::vector<int> positions;
  for (const auto& r : rig.meter.requests) positions.push_back(r.position);
  // Position 1 is asked twice because of the partial reply, and 3 twice because of the stray byte.
  EXPECT_EQ(positions, (std::vector<int>{0, 1, 1, 2, 3, 3, 4}));
  for (std::uint16_t p = 0; p < 5; ++p) EXPECT_EQ(rig.store.ParamValues[p], p);
}

TEST(Engine, GaugeFollowsGoodRepliesOrPositionAndFillsAtCompletion) {
  {
    EngineRig rig(kArcgsmRules);
    rig.gauge.MaxValue = 200;
    std::vector<int> seen;
    rig.gauge.OnChanged = [&](Control&) { seen.push_back(rig.gauge.Progress); };
    rig.engine.StartOperation(kReadParams, 0, 200);
    ASSERT_TRUE(rig.RunToEnd());
    // Under arcgsm rules the gauge counts good replies, so its first change shows 1.
    EXPECT_EQ(seen.front(), 1);
    EXPECT_EQ(rig.gauge.Progress, 200);
  }
  {
    EngineRig rig(kArcreadRules);
    // Under arcread rules the gauge follows RecordPos, then is filled to MaxValue at completion,
    // even though only 200 records were read.
    rig.gauge.MaxValue = 12800;
    rig.engine.StartOperation(kReadParams, 0, 200);
    rig.loop.runUntil([&] { return rig.meter.requests.size() == 50; });
    rig.loop.runFor(1);
    EXPECT_EQ(rig.gauge.Progress, rig.engine.RecordPos);
    ASSERT_TRUE(rig.RunToEnd());
    EXPECT_EQ(rig.gauge.Progress, 12800);
  }
}

TEST(Engine, IntervalReadWrapsTheRingOnlyInArcgsmAndNotByMonths) {
  EngineRig rig(kArcgsmRules);
  rig.engine.StartOperation(kReadArchive, 7990, 5);
  ASSERT_TRUE(rig.RunToEnd());
  // The end 5 is exclusive. 7990 to 8000 gives 11 requests and 0 to 4 gives 5, so 16 in all.
  ASSERT_EQ(rig.meter.requests.size(), 16u);  // 7990..8000, then 0..4
  EXPECT_EQ(rig.meter.requests[10].position, 8000);
  EXPECT_EQ(rig.meter.requests[11].position, 0);

  EngineRig months(kArcgsmRules);
  months.engine.ReadByMonths = 1;
  months.engine.StartOperation(kReadArchive, 7990, 8010);
  ASSERT_TRUE(months.RunToEnd());
  // By months, positions go straight past 8000 to the exclusive end, so the last is 8009.
  EXPECT_EQ(months.meter.requests.back().position, 8009);
}

TEST(Engine, RequestsCarryFillersAfterTheFirstAndTheAddressOfTheList) {
  EngineRig rig(kArcgsmRules);
  // 300 mod 256 gives 44, the address every request below carries.
  rig.address.Text = "300";  // kept modulo 256
  rig.engine.StartOperation(kReadArchive, 522, 526);
  ASSERT_TRUE(rig.RunToEnd());
  const auto& rq = rig.meter.requests;
  // Positions 522 to 525, since the end 526 is exclusive.
  ASSERT_EQ(rq.size(), 4u);
  EXPECT_EQ(rq[0].data, kOutValueAtStart);  // the first carries what OutValue held
  // The second request carries the filler 523 × 1.1 as float bits.
  EXPECT_EQ(rq[1].data, devlink::FloatBits(static_cast<float>(523 * 1.1)));
  EXPECT_EQ(rq[2].data, 0u);  // no filler from 524 on
  for (const auto& r : rq) EXPECT_EQ(r.address, 44);
}

TEST(Engine, StopSendsCommand3AndIgnoresTheLateReply) {
  EngineRig rig(kArcgsmRules);
  rig.meter.policy = [](const Request& r) {
    return r.command == kStop ? Answer{Answer::Value, 0} : Answer{Answer::Silent};
  };
  rig.engine.StartOperation(kReadArchive, 0, 100);
  rig.loop.runFor(100);
  // The stop request is written with the exchange still waiting on a silent reply, and the engine
  // stops at once.
  rig.engine.SendStopRequest();
  EXPECT_FALSE(rig.engine.Running());
  rig.loop.runFor(30000);
  ASSERT_EQ(rig.meter.requests.size(), 2u);
  EXPECT_EQ(rig.meter.requests[1].command, kStop);
  // The meter's 11-byte reply to Stop stays in the port's buffer, and no end of run is reported.
  EXPECT_EQ(rig.port.InBufferCount(), 11u);  // its reply is never read
  EXPECT_TRUE(rig.ended.empty());
}

TEST(Engine, AReplyEchoingAnotherRequestIsAskedForAgain) {
  // A late reply to the record before, whole and with its sum holding, arrives where the
  // reply to record 2 is awaited: it is not taken for record 2.
  EngineRig rig(kArcgsmRules);
  bool once = false;
  rig.meter.policy = [&](const Request& r) {
    // std::exchange makes only the first request for position 2 get the reply to position 1.
    if (r.position != 2 || std::exchange(once, true)) return Answer{Answer::Value, r.position};
    return Answer{Answer::Raw, 0,
                  devlink::FrameBytes(devlink::BinaryRequest(r.address, r.command, 1, 1))};
  };
  rig.engine.StartOperation(kReadParams, 0, 4);
  ASSERT_TRUE(rig.RunToEnd());
  std::vector<int> positions;
  for (const auto& r : rig.meter.requests) positions.push_back(r.position);
  // The echo of position 1 is refused, so position 2 is asked for again. Each value then matches
  // its position.
  EXPECT_EQ(positions, (std::vector<int>{0, 1, 2, 2, 3}));
  for (std::uint16_t p = 0; p < 4; ++p) EXPECT_EQ(rig.store.ParamValues[p], p);
  EXPECT_TRUE(rig.Saw("Ответ не на запрос"));
  EXPECT_EQ(rig.ended, std::vector<bool>{true});
}

TEST(Engine, AMeterThatDoesNotEchoIsReadByTheSumAloneAfterAFewReplies) {
  for (const auto& c : kBoth) {
    EngineRig rig(*c.rules);
    // The fixed header 0x00, 0xAA, 0x1234 never repeats the request, so only the checksum can
    // vouch for a reply.
    rig.meter.policy = [](const Request& r) {  // its own header on every reply, no address
      auto reply = devlink::BinaryRequest(0x00, 0xAA, 0x1234, 1000u + r.position);
      return Answer{Answer::Raw, 0, devlink::FrameBytes(reply)};
    };
    for (int connection = 0; connection < 2; ++connection) {
      rig.meter.requests.clear();
      // ResetForStart drops what the engine learned about the meter, so the second connection
      // needs the same number of requests as the first.
      rig.engine.ResetForStart();  // every connection looks afresh
      rig.engine.StartOperation(kReadParams, 0, 10);
      ASSERT_TRUE(rig.RunToEnd()) << c.name;
      // The first record is asked for until the meter has shown it does not echo.
      EXPECT_EQ(rig.meter.requests.size(), 10u + kEchoEvidence - 1) << c.name;
      for (std::uint16_t p = 0; p < 10; ++p) EXPECT_EQ(rig.store.ParamValues[p], 1000u + p);
    }
    EXPECT_EQ(rig.ended, (std::vector<bool>{true, true})) << c.name;
  }
}

TEST(Engine, AfterALateReplyTheNextRequestWaitsOnlyForAMeterThatDoesNotEchoThePosition) {
  // Position 3's reply comes after the time-out; the request sent again is answered at once.
  // Unless the header shows the position, the late reply would pass for position 4's.
  struct Case {
    const char* meter;
    bool positionEchoed;
  };
  for (const auto& rules : kBoth) {
    for (const Case c : {Case{"echoes the position", true}, Case{"does not echo", false}}) {
      const std::string where = std::string(rules.name) + ", a meter that " + c.meter;
      EngineRig rig(*rules.rules);
      // The late reply comes 30 ms after the time-out derived from the rules' timeoutUnits.
      const std::int64_t lateMs = rules.rules->timeoutUnits * 864 / 1000 + 30;
      std::vector<std::int64_t> sentAt;
      bool late = false;
      rig.meter.policy = [&](const Request& r) {
        sentAt.push_back(rig.loop.monotonicMs());
        auto reply = devlink::BinaryRequest(c.positionEchoed ? r.address : 0,
                                            c.positionEchoed ? r.command : 0,
                                            c.positionEchoed ? r.position : 0, 1000u + r.position);
        const std::string bytes = devlink::FrameBytes(reply);
        // Only the first request for position 3 is answered late. The request sent again is
        // answered at once.
        if (r.position == 3 && !std::exchange(late, true)) {
          rig.loop.schedule(lateMs, [&rig, bytes] { rig.line.peerSend(bytes); });
          return Answer{Answer::Silent};
        }
        return Answer{Answer::Raw, 0, bytes};
      };
      rig.engine.StartOperation(kReadParams, 0, 60);  // read on while the late reply comes
      ASSERT_TRUE(rig.RunToEnd()) << where;
      EXPECT_EQ(rig.ended, std::vector<bool>{true}) << where;
      for (std::uint16_t p = 0; p < 60; ++p) EXPECT_EQ(rig.store.ParamValues[p], 1000u + p) << where;
      // The requests: 3 asked for twice, then 4.
      std::size_t second3 = 0;
      // second3 ends as the index of the last request for position 3.
      for (std::size_t i = 0; i < rig.meter.requests.size(); ++i)
        if (rig.meter.requests[i].position == 3) second3 = i;
      ASSERT_EQ(rig.meter.requests.at(second3 + 1).position, 4) << where;
      const std::int64_t gap = sentAt[second3 + 1] - sentAt[second3];
      if (c.positionEchoed) {
        // When the header shows the position, the late reply can be told apart, so request 4
        // follows within 10 ms.
        EXPECT_LT(gap, 10) << where;
      } else {
        // Without a position in the header, the engine holds request 4 until after the late
        // reply's time, so that reply cannot pass for position 4.
        EXPECT_GT(gap, lateMs) << where;  // the late reply has come and gone
      }
    }
  }
}

namespace {

constexpr const char* kOnlyRequests =
    "Нет связи с прибором: линия возвращает запросы, а не ответы (петля или переходник с эхом "
    "без прибора)";

// The store as a fresh engine leaves it: nothing read.
bool NothingStored(const RecordStore& store) {
  return std::all_of(store.ArchiveValues.begin(), store.ArchiveValues.end(),
                     [](std::uint32_t v) { return v == 0; });
}

}  // namespace

TEST(Engine, ALineThatReturnsEveryRequestGivesNoReadingAndSaysSo) {
  // A loopback, or an echoing converter with the meter unplugged, that lost the console-mode
  // requests while it opened: each request comes back alone, byte for byte.
  for (const auto& c : kBoth) {
    for (std::uint8_t command : {kReadClock, kReadParams, kReadArchive}) {
      const std::string where = std::string(c.name) + ", command " + std::to_string(command);
      EngineRig rig(*c.rules);
      // The line returns each request unchanged as its reply.
      rig.meter.policy = [](const Request& r) {
        return Answer{Answer::Raw, 0,
                      devlink::FrameBytes(
                          devlink::BinaryRequest(r.address, r.command, r.position, r.data))};
      };
      // The clock read is a single-record operation, so its end comes from singleRecordEnd(). The
      // other two read 200 records.
      rig.engine.StartOperation(command, 0, command == kReadClock ? c.rules->singleRecordEnd() : 200);
      ASSERT_TRUE(rig.RunToEnd()) << where;
      EXPECT_EQ(rig.ended, std::vector<bool>{false}) << where;
      EXPECT_EQ(rig.statuses.back(), kOnlyRequests) << where;
      EXPECT_EQ(rig.meter.requests.size(), static_cast<std::size_t>(c.rules->giveUpAfter)) << where;
      // Giving up leaves every archive value at zero: no returned request is stored as a reading.
      EXPECT_TRUE(NothingStored(rig.store)) << where;
    }
  }
}

TEST(Engine, OnceTheMeterHasShownItselfARecordThatRepeatsItsRequestIsTaken) {
  // The clock read differs from its request; parameters that hold their filler repeat it.
  for (const auto& c : kBoth) {
    EngineRig rig(*c.rules);
    // The clock read differs from its request, which shows a meter is on the line. Parameter reads
    // then return the data they were sent.
    rig.meter.memory = [](const Request& r) {
      return r.command == kReadClock ? 908151405u : r.data;
    };
    rig.engine.StartOperation(kReadClock, 0, c.rules->singleRecordEnd());
    ASSERT_TRUE(rig.RunToEnd()) << c.name;
    rig.engine.StartOperation(kReadParams, 0, 20);
    ASSERT_TRUE(rig.RunToEnd()) << c.name;
    EXPECT_EQ(rig.ended, (std::vector<bool>{true, true})) << c.name;
    // Position 0 is skipped because the first request carries the start value rather than a
    // filler.
    for (std::uint16_t p = 1; p < 20; ++p)
      EXPECT_EQ(rig.store.ParamValues[p], devlink::FloatBits(rig.store.FillerValues[p])) << p;
  }
}

TEST(Engine, AnotherDevicesRepliesAreNeverTakenAndTheGiveUpNamesItsAddress) {
  struct Case {
    const char* what;
    std::string asked;
    std::uint8_t replyAddress;
    bool completes;
  };
  // A reply from another address is refused unless its header holds address 0, or the request was
  // sent to address 0.
  const Case cases[] = {
      {"meter 1 asked, device 2 answers", "1", 2, false},
      {"meter 1 asked, a meter with a zero header answers", "1", 0, true},
      {"address 0 asked, device 2 answers", "0", 2, true},
  };
  for (const auto& rules : kBoth) {
    for (const auto& c : cases) {
      const std::string where = std::string(rules.name) + ", " + c.what;
      EngineRig rig(*rules.rules);
      rig.address.Text = c.asked;
      rig.meter.policy = [&](const Request& r) {
        auto reply = devlink::BinaryRequest(c.replyAddress, r.command, r.position, 1000u + r.position);
        return Answer{Answer::Raw, 0, devlink::FrameBytes(reply)};
      };
      rig.engine.StartOperation(kReadParams, 0, 10);
      ASSERT_TRUE(rig.RunToEnd()) << where;
      EXPECT_EQ(rig.ended, std::vector<bool>{c.completes}) << where;
      if (c.completes) {
        for (std::uint16_t p = 0; p < 10; ++p)
          EXPECT_EQ(rig.store.ParamValues[p], 1000u + p) << where;
      } else {
        EXPECT_EQ(rig.statuses.back(), "Нет связи с прибором: на линии отвечает прибор с адресом 2")
            << where;
      }
    }
  }
}

TEST(Engine, AnEchoTakenForARecordIsReplacedByTheRealReplyThatFollowsIt) {
  // An adapter that echoes some requests, each echo 5 ms before the meter's reply; the records
  // from 30 on hold their filler (zero), so that their echo and their reply look alike. The
  // last record's echo must not end the run before its reply has come.
  for (const auto& c : kBoth) {
    EngineRig rig(*c.rules);
    // For these positions an echo of the request arrives first, and the real reply follows 5 ms
    // later.
    const std::set<int> echoed = {12, 20, 21, 33, 45, 59};
    rig.meter.policy = [&](const Request& r) {
      // From 30 on the value is 0, equal to the filler, so the echo and the reply carry the same
      // data.
      const std::uint32_t value = r.position < 30 ? 1000u + r.position : 0u;
      const std::string reply =
          devlink::FrameBytes(devlink::BinaryRequest(r.address, r.command, r.position, value));
      if (!echoed.count(r.position)) return Answer{Answer::Raw, 0, reply};
      rig.loop.schedule(5, [&rig, reply] { rig.line.peerSend(reply); });
      return Answer{Answer::Raw, 0,
                    devlink::FrameBytes(
                        devlink::BinaryRequest(r.address, r.command, r.position, r.data))};
    };
    std::vector<std::uint32_t> atFollowUp;
    rig.engine.SetFollowUp(kReadArchive, [&] {
      // The snapshot is taken at the follow-up, so the values must already be correct when the run
      // ends, not patched afterwards.
      atFollowUp.assign(rig.store.ArchiveValues.begin(), rig.store.ArchiveValues.begin() + 60);
    });
    // A clock read first lets the meter show itself, as in the test above.
    rig.engine.StartOperation(kReadClock, 0, c.rules->singleRecordEnd());
    ASSERT_TRUE(rig.RunToEnd()) << c.name;
    rig.engine.StartOperation(kReadArchive, 0, 60);
    ASSERT_TRUE(rig.RunToEnd()) << c.name;
    rig.loop.runFor(100);
    EXPECT_EQ(rig.ended, (std::vector<bool>{true, true})) << c.name;
    ASSERT_EQ(atFollowUp.size(), 60u) << c.name;
    for (std::uint16_t p = 0; p < 60; ++p)
      EXPECT_EQ(atFollowUp[p], p < 30 ? 1000u + p : 0u) << c.name << ", position " << p;
  }
}

TEST(Engine, AClockReadJustAfterTheClockWasSetIsAskedAgainWithOtherDataAndTaken) {
  // The read carries the value the set-clock reply left, which is the meter's clock: its reply
  // repeats it, as a loopback would. Asked again with other data, the meter shows itself.
  for (const auto& c : kBoth) {
    EngineRig rig(*c.rules);
    rig.meter.memory = [](const Request&) { return 908151405u; };  // the clock, as set
    // The PC clock equals the meter's clock, so the set-clock reply leaves the very value the next
    // read carries.
    rig.engine.PcClock = 908151405u;
    rig.engine.StartOperation(kSetClock, 0, c.rules->singleRecordEnd());
    ASSERT_TRUE(rig.RunToEnd()) << c.name;
    rig.engine.StartOperation(kReadClock, 0, c.rules->singleRecordEnd());
    ASSERT_TRUE(rig.RunToEnd()) << c.name;
    EXPECT_EQ(rig.ended, (std::vector<bool>{true, true})) << c.name;
    const auto reads = rig.meter.requestsOf(kReadClock);
    ASSERT_EQ(reads.size(), 2u) << c.name;
    EXPECT_EQ(reads[0].data, 908151405u) << c.name;
    // The second read carries other data, so its reply cannot be a returned request.
    EXPECT_NE(reads[1].data, 908151405u) << c.name;
    EXPECT_EQ(rig.store.ArchiveValues[0], 908151405u) << c.name;
  }
}
