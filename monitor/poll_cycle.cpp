#include "monitor/poll_cycle.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "link/frames.h"
#include "platform/errors.h"
#include "platform/network_port.h"

namespace monitor {
namespace {

constexpr std::uint8_t kStopCommand = 3;
constexpr std::uint8_t kLastValue = kValueCount - 1;
constexpr std::size_t kShortestReply = 11;
// How long a request on a network link stays outstanding, as the archive programs wait there.
constexpr std::int64_t kNetworkReplyTimeoutMs = 2592;
const char* const kLinkSlowerThanPeriod = "Связь медленнее периода опроса";

std::string Number(int n) { return std::to_string(n); }

char CommandOf(std::uint8_t valueNumber) { return "0123456789AB"[valueNumber]; }

std::uint8_t AddressFrom(const std::string& text) {
  try {
    // The entered number is kept modulo 256.
    return static_cast<std::uint8_t>(platform::ParseInteger(text));
  } catch (const platform::ConversionError& e) {
    throw platform::ConversionError(std::string("Адрес прибора: ") + e.what());
  }
}

// A reply's number text as the status bar can show it: blanks trimmed, line noise as "?".
std::string ShownText(const std::string& text) {
  std::string shown;
  for (char c : text) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  const auto b = shown.find_first_not_of(' ');
  return b == std::string::npos ? "" : shown.substr(b, shown.find_last_not_of(' ') - b + 1);
}

}  // namespace

int PointCode(std::string reply) {
  if (const auto dot = reply.find('.'); dot != std::string::npos) reply[dot] = ',';
  const auto comma = reply.find(',');
  return comma == std::string::npos ? -3 : static_cast<int>(comma) + 1 - 3;
}

PollCycle::PollCycle(platform::EventLoop& loop, const MonitorControls& controls)
    : MonitorControls(controls), loop_(loop) {
  Timer1.OnTimer = [this] { RunPollStep([this] { Timer1Timer(); }); };
  Timer2.OnTimer = [this] { RunPollStep([this] { Timer2Timer(); }); };
  MSComm1.OnLost = [this](const std::string& message) {
    // The port's device is still reporting its loss: stop the timers now, and close the port
    // and report once that report has returned.
    Timer1.SetEnabled(false);
    Timer2.SetEnabled(false);
    loop_.schedule(0, [this, message] {
      RunPollStep([&message] { throw platform::PortError(message); });
    });
  };
}

void PollCycle::Button2Click() {
  PollIndex = 1;
  DeviceAddress = AddressFrom(ComboBox11.Text);
  ReplyPending = 0;
  received_.clear();
  echo_.clear();
  waitingOutLateReply_ = false;
  replyRead_ = replySlow_ = false;
  networkLink_ = platform::IsNetworkPort(platform::PortName(ComboBox1.Text));
  OpenPort();
  try {
    MSComm1.Output(devlink::FrameBytes(devlink::BinaryRequest(DeviceAddress, kStopCommand, 0, 0)));
  } catch (const platform::Error&) {
    MSComm1.SetPortOpen(false);
    throw;
  }
  Timer2.SetEnabled(true);
  Timer1.SetEnabled(true);
  SetStopped(false);
}

void PollCycle::OpenPort() {
  MSComm1.CommPort = ComboBox1.Text;
  MSComm1.InputLen = 0;
  MSComm1.RThreshold = 0;
  MSComm1.SThreshold = 0;
  MSComm1.InputMode = platform::MSComm::comInputModeText;
  MSComm1.InBufferSize = 1024;
  MSComm1.OutBufferSize = 1024;
  MSComm1.NullDiscard = false;
  MSComm1.Settings = ComboBox10.Text;
  MSComm1.SetPortOpen(true);
  MSComm1.SetRTSEnable(true);
  StatusBar1.Panels[1] = platform::SettingsOwnerNote(MSComm1.CommPort, StatusBar1.Panels[1].get());
}

void PollCycle::Button1Click() {
  MSComm1.SetPortOpen(false);
  Timer2.SetEnabled(false);
  Timer1.SetEnabled(false);
  SetStopped(true);
}

// Closing the port alone would leave the timers ticking on a closed port: stop polling.
void PollCycle::FormDeactivate() { Button1Click(); }

void PollCycle::SetStopped(bool stopped) {
  Button1.Enabled = !stopped;
  Button2.Enabled = stopped;
  ComboBox10.Enabled = stopped;
  ComboBox11.Enabled = stopped;
  ComboBox1.Enabled = stopped;
}

void PollCycle::Timer1Timer() {
  if (AwaitingSlowReply()) {
    StatusBar1.Panels[1] = kLinkSlowerThanPeriod;
    replySlow_ = true;
    return;
  }
  const bool replyMissed = ReplyPending == 1;
  if (replyMissed && !waitingOutLateReply_) {
    DiscardWaiting();
    StatusBar1.Panels[1] = "Сбой связи канала №" + Number(PollIndex);
    Gauge1.ForeColor = platform::colors::Red;
    waitingOutLateReply_ = true;
    if (OnPollTick) OnPollTick(true);
    return;
  }
  waitingOutLateReply_ = false;
  if (!replyMissed) {
    Gauge1.ForeColor = platform::colors::Navy;
    Gauge1.Progress = PollIndex;
    StatusBar1.Panels[1] = replySlow_ ? kLinkSlowerThanPeriod : "Связь в норме";
  }
  PollIndex = PollIndex == kLastValue ? 0 : PollIndex + 1;
  Button15Click();
  if (OnPollTick) OnPollTick(replyMissed);
}

void PollCycle::Button15Click() {
  StatusBar1.Panels[0] = "Запрос канала №" + Number(PollIndex);
  DiscardWaiting();  // a late or surplus reply answers no request of this tick
  const std::string request = devlink::AsciiRequest(DeviceAddress, CommandOf(PollIndex));
  MSComm1.Output(request);
  echo_ = request;
  ReplyPending = 1;
  requestSentMs_ = loop_.monotonicMs();
  replyRead_ = replySlow_ = false;
}

bool PollCycle::AwaitingSlowReply() const {
  return networkLink_ && ReplyPending == 1 && !replyRead_ && !waitingOutLateReply_ &&
         loop_.monotonicMs() - requestSentMs_ < kNetworkReplyTimeoutMs;
}

void PollCycle::Timer2Timer() {
  if (waitingOutLateReply_) return;  // no request outstanding
  ReadWaiting();
  if (received_.size() < kShortestReply) return;
  const std::string reply = std::exchange(received_, {});
  replyRead_ = true;
  const auto text = devlink::AsciiReplyText(reply, PollIndex <= 1);
  if (!text) return;
  if (PollIndex == 0) PointCode1 = PointCode(reply);
  if (PollIndex == 1) PointCode2 = PointCode(reply);
  const auto value = devlink::ParseCommaNumber(*text);
  if (!value || !std::isfinite(*value)) {
    // Not stored, and the reply stays pending: the next tick reports it as missed.
    StatusBar1.Panels[0] =
        "Ответ канала №" + Number(PollIndex) + " не число: «" + ShownText(*text) + "»";
    return;
  }
  PollValues[PollIndex] = *value;
  StatusBar1.Panels[0] = "Ответ канала №" + Number(PollIndex);
  ReplyPending = 0;
  if (PollIndex == 0) {
    RefreshDisplay(*this, Display);
    if (OnDisplayRefreshed) OnDisplayRefreshed();
  }
}

// An adapter that echoes what it sends returns the request before the reply: those bytes are
// dropped, also when they come in pieces or together with the reply. No reply begins with
// "#".
void PollCycle::ReadWaiting() {
  if (MSComm1.InBufferCount() == 0) return;
  received_ += MSComm1.Input();
  if (echo_.empty()) return;
  const std::size_t n = std::min(received_.size(), echo_.size());
  if (received_.compare(0, n, echo_, 0, n) != 0) {
    echo_.clear();  // no echo on this line, or not this time
  } else if (n == echo_.size()) {
    received_.erase(0, n);
    echo_.clear();
  }
}

void PollCycle::DiscardWaiting() {
  MSComm1.Input();
  received_.clear();
}

// A port that fails while polling ends the polling before its error is reported, so that the
// timers do not raise the same error again at every tick.
void PollCycle::RunPollStep(const std::function<void()>& step) {
  platform::RunHandler([&] {
    try {
      step();
    } catch (const platform::PortError&) {
      Button1Click();
      throw;
    }
  });
}

}  // namespace monitor
