#pragma once
// How the programs end when the system asks them to. SIGTERM, SIGINT and SIGHUP are taken
// through a pipe into the event loop: the handler only writes the signal's number there and
// sets the three signals back to their default action, so that the program ends its
// connection as the operator would before it exits, and a second signal ends it at once.
// SIGPIPE and SIGXFSZ are ignored: a write to a closed pipe or beyond the file size limit
// fails as a write to a full disk does, and is handled there.
#include <functional>

#include "platform/event_loop.h"

namespace app {

// Ignores SIGPIPE and SIGXFSZ; called first thing in main.
void IgnoreSignalsOfFailedWrites();

// The exit status of a program ended by a signal.
constexpr int ExitStatusOfSignal(int signal) { return 128 + signal; }

// While it lives, SIGTERM, SIGINT and SIGHUP call `onSignal` from the loop (one object per
// program).
class TerminationSignals {
 public:
  TerminationSignals(platform::EventLoop& loop, std::function<void(int signal)> onSignal);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  platform::EventLoop& loop_;
  std::function<void(int)> onSignal_;
  platform::TaskId watch_ = 0;
};

}  // namespace app
