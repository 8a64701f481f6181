/*
 * Routes SIGTERM, SIGINT and SIGHUP into the event loop through a non-blocking pipe held in
 * file-scope state. The handler writes the signal number as one byte and resets the three signals
 * to their default action. A loop watch drains the bytes and calls the callback for each.
 */
#include "apps/common/termination.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>

namespace app {
namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
int signalPipe[2] = {-1, -1};

void SetEndingSignals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kEndingSignals) sigaction(signal, &action, nullptr);
}

void OnEndingSignal(int signal) {
  // errno is saved and restored because the write may change it under the interrupted code.
  const int saved = errno;
  const char number = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &number, 1);
  SetEndingSignals(SIG_DFL);  // the next one ends the program at once
  errno = saved;
}

}  // namespace

void IgnoreSignalsOfFailedWrites() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

TerminationSignals::TerminationSignals(platform::EventLoop& loop,
                                       std::function<void(int signal)> onSignal)
    : loop_(loop), onSignal_(std::move(onSignal)) {
  // Without a pipe the handlers are never installed, so the signals keep their default action and
  // the destructor returns early.
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the default actions stay
  watch_ = loop_.watchReadable(signalPipe[0], [this] {
    char number;
    while (::read(signalPipe[0], &number, 1) == 1) onSignal_(number);
  });
  SetEndingSignals(OnEndingSignal);
}

TerminationSignals::~TerminationSignals() {
  if (signalPipe[0] < 0) return;
  SetEndingSignals(SIG_DFL);
  loop_.cancel(watch_);
  ::close(signalPipe[0]);
  ::close(signalPipe[1]);
  signalPipe[0] = signalPipe[1] = -1;
}

}  // namespace app
