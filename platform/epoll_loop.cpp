/*
 * Keeps timers twice, by id for cancel and in a set ordered by due time for the wait, and watches
 * by id with their descriptor. All ids come from one counter, so a timer and a watch never share
 * one. run waits in epoll_wait until the earliest timer is due, calls the handlers of ready
 * watches, then runs the due timers, and repeats until quit.
 */
#include "platform/epoll_loop.h"

#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/system_error.h"

namespace platform {

EpollLoop::EpollLoop() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {
  if (epoll_ < 0) throw std::runtime_error("epoll_create1: " + SystemErrorText(errno));
}

EpollLoop::~EpollLoop() { ::close(epoll_); }

std::int64_t EpollLoop::monotonicMs() const {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

double EpollLoop::now() const { return SystemNow(); }

TaskId EpollLoop::schedule(std::int64_t delayMs, Handler h) {
  const TaskId id = nextId_++;
  // A negative delay is due at once.
  const std::int64_t due = monotonicMs() + std::max<std::int64_t>(delayMs, 0);
  timers_.emplace(id, std::make_pair(due, std::move(h)));
  due_.emplace(due, id);
  return id;
}

void EpollLoop::cancel(TaskId id) {
  // An id that is neither a timer nor a watch, or one already cancelled, is ignored.
  if (const auto t = timers_.find(id); t != timers_.end()) {
    due_.erase({t->second.first, id});
    timers_.erase(t);
  } else if (const auto w = watches_.find(id); w != watches_.end()) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, w->second.first, nullptr);
    watches_.erase(w);
  }
}

TaskId EpollLoop::watchReadable(int fd, Handler onReadable) {
  const TaskId id = nextId_++;
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = id;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) != 0)
    throw std::runtime_error("epoll_ctl: " + SystemErrorText(errno));
  watches_.emplace(id, std::make_pair(fd, std::move(onReadable)));
  return id;
}

void EpollLoop::quit(int exitCode) {
  quit_ = true;
  exitCode_ = exitCode;
}

void EpollLoop::runDueTimers() {
  const std::int64_t now = monotonicMs();
  while (!quit_ && !due_.empty() && due_.begin()->first <= now) {
    const TaskId id = due_.begin()->second;
    due_.erase(due_.begin());
    const auto t = timers_.find(id);
    // The handler leaves both containers before it runs, so it may cancel or schedule; a call it
    // schedules already due runs in this same pass.
    Handler h = std::move(t->second.second);
    timers_.erase(t);
    h();
  }
}

int EpollLoop::run() {
  constexpr int kEventsAtOnce = 256;
  epoll_event events[kEventsAtOnce];
  // Reset so that run can be called again after an earlier quit.
  quit_ = false;
  while (!quit_) {
    int waitMs = -1;
    // With no timer the wait is −1, without end; otherwise it is capped at a day so that it fits
    // in an int.
    if (!due_.empty())
      waitMs = static_cast<int>(std::clamp<std::int64_t>(due_.begin()->first - monotonicMs(), 0,
                                                         24LL * 3600 * 1000));
    const int n = epoll_wait(epoll_, events, kEventsAtOnce, waitMs);
    // An EINTR leaves n negative, so the loop below is skipped and only timers run.
    if (n < 0 && errno != EINTR) throw std::runtime_error("epoll_wait: " + SystemErrorText(errno));
    for (int i = 0; i < n && !quit_; ++i) {
      // A handler may have cancelled a watch that is further down this list. The event is
      // packed: its id is copied out before it is looked up (a reference would be misaligned).
      const TaskId id = events[i].data.u64;
      const auto w = watches_.find(id);
      if (w == watches_.end()) continue;
      Handler h = w->second.second;  // a copy: the handler may cancel its own watch
      h();
    }
    runDueTimers();
  }
  return exitCode_;
}

}  // namespace platform
