#include "archive/engine.h"

#include <algorithm>

#include "platform/errors.h"

namespace archive {

const EngineRules kArcgsmRules{3000, 6, true, false, false, -1};
const EngineRules kArcreadRules{200, 20, false, true, true, 12800};

namespace texts {
constexpr const char* kRequest = "Запрос данных";
constexpr const char* kReceived = "Данные приняты";
constexpr const char* kBadChecksum = "Ошибка КС";
constexpr const char* kForeignReply = "Ответ не на запрос";
constexpr const char* kDone = "Обмен с прибором завершен";
constexpr const char* kTimeout = "Таймаут er=";
constexpr const char* kNoLink = "Нет связи с прибором";
constexpr const char* kOnlyRequestsCameBack =
    ": линия возвращает запросы, а не ответы (петля или переходник с эхом без прибора)";
constexpr const char* kOtherDevice = ": на линии отвечает прибор с адресом ";
}  // namespace texts

Engine::Engine(const EngineRules& rules, platform::EventLoop& loop, platform::MSComm& port,
               RecordStore& store, EngineView view)
    : rules_(rules), loop_(loop), port_(port), store_(store), view_(view),
      thresholdUs_(ThresholdUs(rules, false, 0)) {}

Engine::~Engine() { DisarmTimeout(); }

void Engine::SetFollowUp(std::uint8_t command, std::function<void()> followUp) {
  followUps_[command] = std::move(followUp);
}

bool Engine::Running() const { return view_.exchangeFlag->Checked; }

void Engine::ResetForStart() {
  lastRequestMs_ = loop_.monotonicMs();
  OutValue = kOutValueAtStart;
  TimeoutCount = 0;
  CommandCode = 0;
  RecordPos = 0;
  reader_.Reset();
  headerEcho_.Reset();
  quietUntilMs_ = 0;
  store_.PrepareFillers();
}

void Engine::StartOperation(std::uint8_t command, std::uint16_t start, std::int32_t end) {
  // The reply to an abandoned request may still come: without the position in the header it
  // would pass for the new operation's first record.
  if (Running() && !headerEcho_.PositionHeld())
    HoldSendsUntil(lastRequestMs_ + ThresholdMs() + kSettleMs);
  TimeoutCount = 0;
  CommandCode = command;
  EndPos = end;
  RecordPos = start;
  view_.exchangeFlag->Checked = true;
  SendNext();
}

void Engine::SendStopRequest() {
  TimeoutCount = 0;
  CommandCode = kStop;
  EndPos = 0;
  RecordPos = 0;
  Halt();
  if (port_.PortOpen()) SendRequest();
}

void Engine::Halt() {
  view_.exchangeFlag->Checked = false;
  DisarmTimeout();
  CancelWait();
}

void Engine::CancelWait() {
  if (waitTask_) loop_.cancel(waitTask_);
  waitTask_ = 0;
}

void Engine::HoldSendsUntil(std::int64_t ms) { quietUntilMs_ = std::max(quietUntilMs_, ms); }

void Engine::ResendAfterSettling() {
  HoldSendsUntil(loop_.monotonicMs() + kSettleMs);
  OutValue = devlink::FloatBits(store_.Filler(RecordPos));
  SendAgain();
}

// A meter whose header does not show the position it answers may still send a second reply
// to a position asked for more than once: the first request's reply, late, and the reply to
// the request sent again. The next request waits until that reply, if any, has come (as long
// after the last send as the reply taken took after the first, at least the time-out) and then
// discards it with whatever else came. A clean line asks for nothing twice and never waits.
void Engine::WaitOutLateReplies() {
  if (!positionResent_ || headerEcho_.PositionHeld()) return;
  const std::int64_t took = loop_.monotonicMs() - firstRequestMs_;
  HoldSendsUntil(lastRequestMs_ + std::max(ThresholdMs(), took) + kSettleMs);
}

std::uint16_t Engine::NextPosition() const {
  const auto next = static_cast<std::uint16_t>(RecordPos + 1);
  return rules_.ringWrap && !ReadByMonths && next > kRingEnd ? 0 : next;
}

bool Engine::Reached(std::uint16_t position) const {
  return rules_.completeAtOrPast ? position >= EndPos : position == EndPos;
}

bool Engine::Reading() const {
  return CommandCode != kSetClock && CommandCode != kWriteGsm && CommandCode != kStop;
}

// A reply that repeats its request may be taken at once where a real reply that follows it
// would show by its header which record it answers.
ReplyReader::Repeat Engine::RepeatTaken() const {
  return headerEcho_.PositionHeld() ? ReplyReader::Repeat::AtOnce
                                    : ReplyReader::Repeat::AtTimeOut;
}

// The meter's real replies to records where an echo was taken replace the echo: nothing an
// adapter echoed stays in the store.
void Engine::StoreRealReplies() {
  for (const devlink::Frame& reply : reader_.TakeRealReplies())
    store_.Store(static_cast<std::uint16_t>(reply[3] | reply[4] << 8), devlink::ReplyValue(reply));
}

std::uint32_t Engine::RequestData() const {
  if (CommandCode == kSetClock) return PcClock;
  if (CommandCode == kWriteGsm) {
    // One character of the settings text per record; a short text is sent as blanks.
    const std::size_t i = static_cast<std::size_t>(RecordPos) - 3900;
    return i < GsmSettingsText.size() ? static_cast<std::uint8_t>(GsmSettingsText[i]) : 0x20;
  }
  return OutValue;
}

void Engine::SendRequest() {
  const auto address =
      static_cast<std::uint8_t>(platform::ParseInteger(view_.address->Text) & 0xFF);
  request_ = devlink::BinaryRequest(address, CommandCode, RecordPos, RequestData());
  // Whatever waits is stale: a late or surplus reply, or the real reply behind an echo taken.
  reader_.Sent(request_, port_.Input(), Reading(), RepeatTaken());
  StoreRealReplies();
  port_.Output(devlink::FrameBytes(request_));
  view_.status->Panels[0] = texts::kRequest;
}

// The first request of a position.
void Engine::SendNext() {
  positionResent_ = false;
  SendAndWatch();
}

// The same position again, after a time-out or a bad reply.
void Engine::SendAgain() {
  ++Resent;
  positionResent_ = true;
  SendAndWatch();
}

// Sends the request from the state, now or once the line has had time to go quiet.
void Engine::SendAndWatch() {
  DisarmTimeout();
  CancelWait();
  if (const std::int64_t wait = quietUntilMs_ - loop_.monotonicMs(); wait > 0) {
    waitTask_ = loop_.schedule(wait, [this] {
      waitTask_ = 0;
      platform::RunHandler([this] { SendAndWatch(); });
    });
    return;
  }
  SendRequest();
  lastRequestMs_ = loop_.monotonicMs();
  if (!positionResent_) firstRequestMs_ = lastRequestMs_;
  ArmTimeout();
}

void Engine::ApplicationEvents1Idle() {
  if (!Running() || waitTask_) return;
  if (port_.InBufferCount() > 0) {
    const auto reply = reader_.Arrived(port_.Input());
    StoreRealReplies();
    if (reply) TakeReply(*reply);
  }
  if (Running() && !waitTask_) CheckTimeout();
}

void Engine::TakeReply(const devlink::Frame& reply) {
  view_.status->Panels[0] = texts::kReceived;
  const std::uint32_t v = devlink::ReplyValue(reply);
  OutValue = v;
  store_.Store(RecordPos, v);
  const bool sumHolds = devlink::ReplyChecksumOk(reply);
  if (sumHolds && headerEcho_.Answers(request_, reply)) {
    reader_.Accepted();
    WaitOutLateReplies();
    TimeoutCount = 0;
    RecordPos = NextPosition();
    ++GoodCount;
    if (Reached(RecordPos))
      return reply == request_ && Reading() ? CompleteAfterLateReply() : Complete();
  } else {
    // A corrupted reply, or one to another request, is never taken as the record: the same
    // position is asked for again, and a run of them ends the operation like a run of
    // time-outs.
    view_.status->Panels[0] = sumHolds ? texts::kForeignReply : texts::kBadChecksum;
    if (++TimeoutCount >= rules_.giveUpAfter) return GiveUp();
    return ResendAfterSettling();
  }
  OutValue = devlink::FloatBits(store_.Filler(RecordPos));
  SendNext();
  view_.gauge->Progress = rules_.progressByPosition ? RecordPos : GoodCount;
}

// The last record of a run repeated its request: an adapter's echo, perhaps, with the meter's
// reply on its way. The run ends once that reply has had time to come (twice as long as the
// one taken took, and the time for the line to settle, within the time-out), so that the
// follow-up sees the meter's record.
void Engine::CompleteAfterLateReply() {
  DisarmTimeout();
  const std::int64_t took = loop_.monotonicMs() - lastRequestMs_;
  waitTask_ = loop_.schedule(std::min(2 * took + kSettleMs, ThresholdMs()), [this] {
    waitTask_ = 0;
    platform::RunHandler([this] {
      reader_.LookForRealReplies(port_.Input());
      StoreRealReplies();
      Complete();
    });
  });
}

void Engine::Complete() {
  Halt();
  view_.status->Panels[0] = texts::kDone;
  view_.gauge->Progress = rules_.progressAtCompletion < 0 ? view_.gauge->MaxValue.get()
                                                          : rules_.progressAtCompletion;
  lastRequestMs_ = loop_.monotonicMs();
  if (auto it = followUps_.find(CommandCode); it != followUps_.end() && it->second)
    platform::RunHandler(it->second);
  if (OnRunEnded) OnRunEnded(true);
}

std::int64_t ThresholdUs(const EngineRules& rules, bool networkLink, int chosenMs) {
  if (chosenMs > 0) return static_cast<std::int64_t>(chosenMs) * 1000;
  const int units =
      networkLink ? std::max(rules.timeoutUnits, rules.networkTimeoutUnits) : rules.timeoutUnits;
  // The threshold is in units of 1e-8 day: 1 unit is 0.864 ms.
  return static_cast<std::int64_t>(units) * 864;
}

std::int64_t Engine::ThresholdMs() const { return thresholdUs_ / 1000; }

void Engine::CheckTimeout() {
  // More than the threshold since the last send, in whole microseconds.
  const std::int64_t elapsed = loop_.monotonicMs() - lastRequestMs_;
  if (elapsed * 1000 <= thresholdUs_) return;
  if (const auto reply = reader_.TimedOut()) return TakeReply(*reply);
  ++TimeoutCount;
  view_.status->Panels[0] = texts::kTimeout + std::to_string(TimeoutCount);
  if (TimeoutCount >= rules_.giveUpAfter) return GiveUp();
  // A reading that came back as it was sent, before the line has shown a meter: the record may
  // hold just what the request carried (the clock just set), or the line returns requests.
  // Asked again with other data bytes (the meter does not use them), a meter answers the
  // record and a loopback the new request.
  if (Reading() && !reader_.MeterShown() && reader_.RequestCameBackAlone()) OutValue = ~OutValue;
  SendAgain();
}

// A run of failures ends the run, with what the line showed meanwhile.
void Engine::GiveUp() {
  if (const auto other = headerEcho_.OtherDevice())
    return Fail(texts::kNoLink + (texts::kOtherDevice + std::to_string(*other)));
  if (reader_.OnlyRequestsCameBack())
    return Fail(std::string(texts::kNoLink) + texts::kOnlyRequestsCameBack);
  Fail(texts::kNoLink);
}

void Engine::Fail(const std::string& status) {
  const bool wasRunning = Running();
  Halt();
  view_.status->Panels[0] = status;
  if (wasRunning && OnRunEnded) OnRunEnded(false);
}

void Engine::ArmTimeout() {
  DisarmTimeout();
  timeoutTask_ = loop_.schedule(ThresholdMs() + 1, [this] {
    timeoutTask_ = 0;
    platform::RunHandler([this] { ApplicationEvents1Idle(); });
  });
}

void Engine::DisarmTimeout() {
  if (timeoutTask_) loop_.cancel(timeoutTask_);
  timeoutTask_ = 0;
}

}  // namespace archive
