#include "collector/call.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "archive/device_clock.h"
#include "archive/range_selection.h"
#include "export/export_table.h"
#include "gsm/modem_call.h"
#include "link/frames.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace collector {
namespace {

// The line settings of the port: the modem's side of a call, or the node's own line.
constexpr const char* kLineSettings = "115200,N,8,1";
// A read that has seen no byte for this long has lost its engine's own time-outs (the port
// failed under it): the call ends. The engine gives up a silent line well before this.
constexpr std::int64_t kSilenceLimitMs = 30000;
constexpr const char* kNoCarrier = "NO CARRIER";
constexpr const char* kAttention = "AT\r";
constexpr double kSecondsPerDay = 86400;
// A modem's answer line is a few dozen characters (CONNECT with its speed and protocol); an
// unfinished line keeps no more than this of its beginning.
constexpr std::size_t kLongestModemLine = 256;

store::Moment MomentOf(double days) {
  const platform::DateTime t = platform::DecodeDateTime(days);
  return {{t.year, t.month, t.day}, t.hour, t.minute, t.second};
}

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

store::Moment PcMoment(double localDays) {
  store::Moment m = MomentOf(localDays);
  m.utcOffsetSeconds = platform::LocalUtcOffsetSeconds();
  return m;
}

double StandardTime(double localDays) {
  return localDays -
         (platform::LocalUtcOffsetSeconds() - platform::StandardUtcOffsetSeconds()) /
             kSecondsPerDay;
}

std::optional<store::Outcome> DialFailure(const std::string& line) {
  using store::Outcome;
  static const std::pair<const char*, Outcome> kAnswers[] = {
      {"BUSY", Outcome::Busy},         {"NO CARRIER", Outcome::NoCarrier},
      {"NO DIALTONE", Outcome::NoDialtone}, {"NO DIAL TONE", Outcome::NoDialtone},
      {"NO ANSWER", Outcome::NoAnswer}, {"ERROR", Outcome::ModemError}};
  for (const auto& [text, outcome] : kAnswers)
    if (line == text) return outcome;
  return std::nullopt;
}

// The node's port, with an eye on what arrives: a modem that loses the carrier in the middle of
// a read says NO CARRIER among the meter's bytes, and the call ends at once instead of after the
// engine's time-outs. What arrives is kept here until the engine takes it.
class NodeCall::CarrierWatch : public platform::SerialDevice {
 public:
  CarrierWatch(std::unique_ptr<platform::SerialDevice> inner, std::function<void()> onDrop)
      : inner_(std::move(inner)), onDrop_(std::move(onDrop)) {
    inner_->onBytesArrived = [this] {
      take();
      if (onBytesArrived) onBytesArrived();
    };
    inner_->onLost = [this](const std::string& message) {
      if (onLost) onLost(message);
    };
  }
  void open(const platform::LineSettings& s) override { inner_->open(s); }
  void close() override { inner_->close(); }
  bool isOpen() const override { return inner_->isOpen(); }
  void setRts(bool on) override { inner_->setRts(on); }
  std::size_t bytesWaiting() override {
    take();
    return held_.size();
  }
  std::string readAll() override {
    take();
    return std::exchange(held_, {});
  }
  void write(std::string_view bytes) override { inner_->write(bytes); }
  // Watched only while the call is up in data state.
  bool watching = false;

 private:
  void take() {
    if (!inner_->isOpen()) return;
    const std::string got = inner_->readAll();
    if (got.empty()) return;
    held_ += got;
    tail_ += got;
    if (watching && tail_.find(kNoCarrier) != std::string::npos) {
      watching = false;
      onDrop_();
    }
    const std::size_t keep = std::string_view(kNoCarrier).size();
    if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
  }
  std::unique_ptr<platform::SerialDevice> inner_;
  std::function<void()> onDrop_;
  std::string held_, tail_;
};

NodeCall::NodeCall(platform::EventLoop& loop, platform::DeviceFactory ports, std::string port,
                   const Node& node, const CallSettings& settings, NodeHistory history)
    : loop_(loop),
      port_(std::move(port)),
      node_(node),
      settings_(settings),
      history_(std::move(history)),
      comm_([this, ports = std::move(ports)](const std::string& name) {
        auto device = std::make_unique<CarrierWatch>(ports(name), [this] {
          loop_.schedule(0, [this] { carrierLost(); });
        });
        carrier_ = device.get();
        return device;
      }),
      engine_(archive::kArcgsmRules, loop, comm_, records_,
              {&exchangeFlag_, &address_, &status_, &gauge_}) {
  address_.Text = std::to_string(node.address);
  engine_.SetThresholdUs(archive::ThresholdUs(archive::kArcgsmRules, false, settings.timeoutMs));
  engine_.OnRunEnded = [this](bool completed) { onRunEnded(completed); };
}

NodeCall::~NodeCall() {
  disarm();
  engine_.Halt();
}

double NodeCall::progress() const {
  return planned_ > 0 ? std::min(1.0, static_cast<double>(engine_.GoodCount) / planned_) : 0.0;
}

void NodeCall::interrupt() {
  result_.interrupted = true;
  switch (step_) {
    case Step::Reading:
      engine_.Halt();
      return hangUp();
    case Step::Dialling:
      return dialTimedOut();  // the dial is abandoned as after its wait
    case Step::Preparing:
      return end();
    case Step::Escaping:
    case Step::HangingUp:
    case Step::Done:
      return;  // ending already
  }
}

void NodeCall::start(std::function<void(CallResult)> onEnd) {
  onEnd_ = std::move(onEnd);
  startedDays_ = loop_.now();
  result_.call.node = node_.number;
  result_.call.name = node_.name;
  result_.call.started = PcMoment(startedDays_);
  result_.archive.assign(report::kExportCells, 0);
  try {
    openPort();
  } catch (const std::exception& e) {
    return portFailed(e.what());
  }
  if (!node_.dialled()) return connected();
  if (node_.phone.empty())
    return fail(store::Outcome::PortError,
                "у узла " + std::to_string(node_.number) + " нет ни номера, ни порта");
  // The modem first: its OK also passes over whatever an earlier call left on the line.
  step_ = Step::Preparing;
  try {
    comm_.Output(kAttention);
  } catch (const std::exception& e) {
    return portFailed(e.what());
  }
  arm(kModemOkWaitMs, &NodeCall::modemSilent);
}

void NodeCall::dial() {
  step_ = Step::Dialling;
  forgetModemText();
  try {
    comm_.Output(gsm::DialText(platform::ToCp1251(node_.phone),
                               gsm::NodeSource(node_.number, node_.name)));
  } catch (const std::exception& e) {
    return portFailed(e.what());
  }
  arm(settings_.dialWaitMs, &NodeCall::dialTimedOut);
}

void NodeCall::modemSilent() {
  result_.modemFault = true;
  fail(store::Outcome::ModemError, "модем " + port_ + " не отвечает на AT");
}

void NodeCall::openPort() {
  comm_.CommPort = port_;
  comm_.Settings = kLineSettings;
  comm_.InputMode = platform::MSComm::comInputModeBinary;
  comm_.OnBytesArrived = [this] { onBytes(); };
  comm_.OnLost = [this](const std::string& message) {
    loop_.schedule(0, [this, message] {
      if (step_ == Step::Done) return;
      if (step_ == Step::Reading) engine_.Halt();
      portFailed(message);
    });
  };
  try {
    comm_.SetPortOpen(true);
  } catch (...) {
    carrier_ = nullptr;  // the device wrapper went with the opening that failed
    throw;
  }
  comm_.SetRTSEnable(true);
}

void NodeCall::onBytes() {
  switch (step_) {
    case Step::Preparing:
    case Step::Dialling:
    case Step::Escaping:
    case Step::HangingUp:
      modemText_ += comm_.Input();
      return onModemText();
    case Step::Reading:
      arm(kSilenceLimitMs, &NodeCall::silenceLimitReached);
      try {
        engine_.ApplicationEvents1Idle();
      } catch (const std::exception& e) {
        engine_.Halt();
        portFailed(e.what());
      }
      return;
    case Step::Done:
      comm_.Input();
      return;
  }
}

// The modem's answers, line by line; a line still coming waits for its end. Only what arrived
// since the last look is searched for a line end, and a line longer than any answer keeps its
// beginning alone: a modem that babbles without line ends costs neither time nor memory.
void NodeCall::onModemText() {
  std::size_t begin = 0;  // of the line under way
  for (;;) {
    const auto eol = modemText_.find_first_of("\r\n", std::max(begin, modemScanned_));
    if (eol == std::string::npos) break;
    const std::string line = Trim(modemText_.substr(begin, eol - begin));
    begin = eol + 1;
    if (line.empty()) continue;
    // Each step that follows takes the modem's text afresh.
    if (step_ == Step::Preparing) {
      if (line == "OK") return dial();
    } else if (step_ == Step::Dialling) {
      if (line.rfind("CONNECT", 0) == 0) return connected();
      if (auto failure = DialFailure(line)) return fail(*failure, line);
    } else if (step_ == Step::Escaping) {
      if (line == "OK") return sendHangUpCommand();
    } else if (line == "OK" || line == kNoCarrier) {
      return end();
    }
  }
  modemText_.erase(0, begin);
  if (modemText_.size() > kLongestModemLine) modemText_.resize(kLongestModemLine);
  modemScanned_ = modemText_.size();
}

void NodeCall::dialTimedOut() {
  result_.call.outcome = store::Outcome::NoAnswer;
  result_.call.error = "нет ответа за " + std::to_string(settings_.dialWaitMs / 1000) + " с";
  // Any character abandons a dial still under way; the modem says so before the port closes.
  step_ = Step::HangingUp;
  forgetModemText();
  try {
    comm_.Output("\r");
  } catch (const std::exception&) {
    return end();
  }
  arm(kModemOkWaitMs, &NodeCall::end);
}

void NodeCall::connected() {
  disarm();
  result_.connected = true;
  step_ = Step::Reading;
  forgetModemText();
  if (carrier_) carrier_->watching = node_.dialled();
  engine_.ResetForStart();
  engine_.GoodCount = 0;
  try {
    // Console mode, twice as Start asks for it: binary requests are answered from then on.
    const std::string console =
        devlink::AsciiRequest(static_cast<std::uint8_t>(node_.address), 'F');
    comm_.Output(console + console);
    phase_ = Phase::Clock;
    arm(kSilenceLimitMs, &NodeCall::silenceLimitReached);
    engine_.StartOperation(archive::kReadClock, 0, archive::kArcgsmRules.singleRecordEnd());
  } catch (const std::exception& e) {
    engine_.Halt();
    portFailed(e.what());
  }
}

void NodeCall::startOperation(Phase phase, std::uint8_t command, std::uint16_t start,
                              std::int32_t end) {
  phase_ = phase;
  engine_.ReadByMonths = phase == Phase::Months ? 1 : 0;
  try {
    engine_.StartOperation(command, start, end);
  } catch (const std::exception& e) {
    engine_.Halt();
    portFailed(e.what());
  }
}

void NodeCall::onRunEnded(bool completed) {
  if (step_ != Step::Reading) return;
  if (!completed)
    return fail(carrierDropped_ ? store::Outcome::NoCarrier : store::Outcome::NoLink,
                status_.Panels[0].get());
  switch (phase_) {
    case Phase::Clock: return afterClock();
    case Phase::Days: return nextSpan();
    case Phase::Months: return nextMonthSpan();
    case Phase::SetClock: return hangUp();
  }
}

void NodeCall::afterClock() {
  const std::uint32_t packed = records_.ArchiveValues[0];
  const auto clock = archive::UnpackClock(packed);
  if (!clock)
    return fail(store::Outcome::NoLink, "время прибора не читается: " + std::to_string(packed));
  const double meterDays = platform::EncodeDateTime(*clock);
  result_.call.meterClock = MomentOf(meterDays);
  const int offset =
      static_cast<int>(std::lround((meterDays - StandardTime(loop_.now())) * kSecondsPerDay));
  result_.call.clockOffsetSeconds = offset;
  setClock_ = settings_.syncClockSeconds && std::abs(offset) > *settings_.syncClockSeconds;

  const store::Date today{clock->year, clock->month, clock->day};
  days_ = DaysBetween(FirstDayToRead(history_.lastDay, today, settings_.firstDays), today);
  spans_ = DaySpans(days_);
  readMonths_ = true;
  if (history_.hasMonthlyRead) {
    try {
      readMonths_ = !history_.hasMonthlyRead(clock->year, clock->month);
    } catch (const std::exception&) {
      // Read it: a monthly area too many costs a few seconds, one too few a month's row.
    }
  }
  if (readMonths_) planMonthRead(today);
  planned_ = 1 + static_cast<int>(days_.size()) * archive::kSlotRecords + (setClock_ ? 1 : 0);
  for (const Span& span : monthRead_.spans) planned_ += span.end - span.start;
  nextSpan();
}

// The whole monthly area, or only what the stored slots lack.
void NodeCall::planMonthRead(const store::Date& today) {
  if (history_.monthSlots) {
    try {
      storedMonths_ = history_.monthSlots();
    } catch (const std::exception&) {
      storedMonths_.clear();  // read it whole: a few seconds more, nothing missed
    }
  }
  monthRead_ = PlanMonthRead(storedMonths_, today);
}

void NodeCall::nextSpan() {
  if (span_ < spans_.size()) {
    const Span s = spans_[span_++];
    return startOperation(Phase::Days, archive::kReadArchive, s.start, s.end);
  }
  collectDaySlots();
  nextMonthSpan();
}

void NodeCall::nextMonthSpan() {
  if (monthSpan_ < monthRead_.spans.size()) {
    const Span s = monthRead_.spans[monthSpan_++];
    return startOperation(Phase::Months, archive::kReadArchive, s.start, s.end);
  }
  afterMonths();
}

void NodeCall::afterMonths() {
  if (phase_ == Phase::Months) collectMonthSlots();
  if (!setClock_) return hangUp();
  engine_.PcClock = archive::PackClock(platform::DecodeDateTime(StandardTime(loop_.now())));
  startOperation(Phase::SetClock, archive::kSetClock, 0, archive::kArcgsmRules.singleRecordEnd());
}

// The day slots that hold their day, into the call and into the export's archive.
void NodeCall::collectDaySlots() {
  for (const store::Date& day : days_) {
    const auto first = records_.ArchiveValues.begin() + DaySlotPosition(day);
    if (!SlotHoldsDay(&*first, day)) continue;
    result_.call.daySlots.emplace_back(first, first + archive::kSlotRecords);
    std::copy(first, first + archive::kSlotRecords,
              result_.archive.begin() + DaySlotPosition(day));
  }
}

// The month slots as the monthly area's read left them (or patched them), into the call and the
// export's archive.
void NodeCall::collectMonthSlots() {
  result_.monthsRead = true;
  result_.call.monthSlots =
      MonthSlotsAfterRead(monthRead_, std::move(storedMonths_), records_.ArchiveValues);
  auto cell = result_.archive.begin() +
              static_cast<std::ptrdiff_t>(report::kFirstMonthSlot * report::kSlotWords);
  for (const store::MonthSlot& slot : result_.call.monthSlots)
    cell = std::copy(slot.begin(), slot.end(), cell);
}

void NodeCall::hangUp() {
  disarm();
  if (carrier_) carrier_->watching = false;
  if (!node_.dialled()) {
    try {
      engine_.SendStopRequest();
    } catch (const std::exception&) {
      // The meter leaves console mode by itself; the data is read.
    }
    return end();
  }
  if (carrierDropped_) return end();  // the modem is back in command state
  step_ = Step::Escaping;
  engine_.Halt();
  forgetModemText();
  try {
    comm_.Input();
    comm_.Output(gsm::kEscape);
  } catch (const std::exception&) {
    return end();
  }
  arm(kModemOkWaitMs, &NodeCall::sendHangUpCommand);
}

void NodeCall::sendHangUpCommand() {
  step_ = Step::HangingUp;
  forgetModemText();
  try {
    comm_.Output(gsm::kHangUpCommand);
  } catch (const std::exception&) {
    return end();
  }
  arm(kModemOkWaitMs, &NodeCall::end);
}

void NodeCall::carrierLost() {
  if (step_ != Step::Reading) return;
  carrierDropped_ = true;
  engine_.Fail(std::string(kNoCarrier));
}

void NodeCall::silenceLimitReached() {
  engine_.Halt();
  fail(store::Outcome::NoLink, "Нет связи с прибором");
}

void NodeCall::fail(store::Outcome outcome, const std::string& error) {
  if (result_.call.outcome == store::Outcome::Ok) {
    result_.call.outcome = outcome;
    result_.call.error = error;
  }
  if (step_ == Step::Reading) return hangUp();
  if (step_ != Step::Done) end();
}

// A dialled node's port is its modem's: the fault is the modem's.
void NodeCall::portFailed(const std::string& error) {
  if (node_.dialled()) result_.modemFault = true;
  fail(store::Outcome::PortError, error);
}

void NodeCall::end() {
  if (step_ == Step::Done) return;
  step_ = Step::Done;
  disarm();
  engine_.Halt();
  if (carrier_) carrier_->watching = false;
  // Closed from the loop, never from inside the port's own callback.
  loop_.schedule(0, [this] {
    comm_.SetPortOpen(false);
    carrier_ = nullptr;
    result_.call.records = engine_.GoodCount;
    result_.call.finished = PcMoment(loop_.now());
    if (result_.call.outcome != store::Outcome::Ok) {
      result_.call.daySlots.clear();
      result_.call.monthSlots.clear();
    }
    auto onEnd = std::move(onEnd_);
    onEnd(std::move(result_));
  });
}

void NodeCall::forgetModemText() {
  modemText_.clear();
  modemScanned_ = 0;
}

void NodeCall::arm(std::int64_t ms, void (NodeCall::*onTimeout)()) {
  disarm();
  timer_ = loop_.schedule(ms, [this, onTimeout] {
    timer_ = 0;
    (this->*onTimeout)();
  });
}

void NodeCall::disarm() {
  if (timer_) loop_.cancel(timer_);
  timer_ = 0;
}

}  // namespace collector
