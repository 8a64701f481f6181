/*
 * Checks that a modem answers: it opens the serial port at fixed line settings, raises RTS, sends
 * AT and then waits for an OK line or for the timer. start, onBytes and end share the answer
 * buffer, the timer and the ended flag. Whichever comes first ends the check: an OK, a lost port,
 * a failure to open or write, or the timeout. Later events are ignored. The port is closed and
 * onEnd is called from a task the loop runs afterwards.
 */
#include "collector/modem_check.h"

#include "collector/call.h"

namespace collector {
namespace {

constexpr const char* kLineSettings = "115200,N,8,1";
// An answer longer than this without OK is not the modem's OK.
constexpr std::size_t kLongestAnswer = 256;

// Whether the modem's text holds an OK line.
bool SaysOk(const std::string& text) {
  // OK counts only as a whole line: it must come at the text's start or after CR or LF, and it
  // must be followed by CR or LF. In "AT\r\r\nOK\r\n" the match at 5 has '\n' before it and '\r'
  // at 7, so it counts; "NOK\r" and an OK not yet followed by its line end do not.
  for (std::size_t at = text.find("OK"); at != std::string::npos; at = text.find("OK", at + 1)) {
    const bool lineStart = at == 0 || text[at - 1] == '\r' || text[at - 1] == '\n';
    const bool lineEnd = at + 2 < text.size() && (text[at + 2] == '\r' || text[at + 2] == '\n');
    if (lineStart && lineEnd) return true;
  }
  return false;
}

}  // namespace

ModemCheck::ModemCheck(platform::EventLoop& loop, platform::DeviceFactory ports, std::string modem)
    : loop_(loop), comm_(std::move(ports)), modem_(std::move(modem)) {}

ModemCheck::~ModemCheck() {
  if (timer_) loop_.cancel(timer_);
}

void ModemCheck::start(Result onEnd) {
  onEnd_ = std::move(onEnd);
  comm_.CommPort = modem_;
  comm_.Settings = kLineSettings;
  comm_.InputMode = platform::MSComm::comInputModeBinary;
  comm_.OnBytesArrived = [this] { onBytes(); };
  comm_.OnLost = [this](const std::string& message) {
    // Deferred to the loop so that end is not entered from inside the port's own callback.
    loop_.schedule(0, [this, message] { end(message); });
  };
  try {
    comm_.SetPortOpen(true);
    comm_.SetRTSEnable(true);
    comm_.Output("AT\r");
  } catch (const std::exception& e) {
    // No timer has been scheduled yet, so end only closes the port and reports the exception's
    // text.
    return end(e.what());
  }
  timer_ = loop_.schedule(kModemOkWaitMs, [this] {
    timer_ = 0;
    end("модем не отвечает на AT");
  });
}

void ModemCheck::onBytes() {
  if (ended_) return;
  answer_ += comm_.Input();
  if (SaysOk(answer_)) return end(std::nullopt);
  // Only the last kLongestAnswer bytes are kept, so the buffer stays bounded; an OK split across
  // two arrivals is still found because only the front is cut.
  if (answer_.size() > kLongestAnswer) answer_.erase(0, answer_.size() - kLongestAnswer);
}

// Closed from the loop, never from inside the port's own callback.
void ModemCheck::end(std::optional<std::string> fault) {
  if (ended_) return;
  ended_ = true;
  if (timer_) loop_.cancel(timer_);
  timer_ = 0;
  loop_.schedule(0, [this, fault = std::move(fault)] {
    comm_.SetPortOpen(false);
    // Moved out before the call, so onEnd_ is empty afterwards and cannot run a second time.
    auto onEnd = std::move(onEnd_);
    onEnd(fault);
  });
}

}  // namespace collector
