#pragma once
// An event loop of its own on Linux's epoll, for a program that watches thousands of
// descriptors (a fleet of simulated modems): each wake-up costs the same whether ten or ten
// thousand descriptors are watched, where a poll-based loop looks at every one of them.
// Timers are due to the millisecond on the monotonic clock.
//
//   platform::EpollLoop loop;
//   loop.watchReadable(fd, [] { ... });
//   const int code = loop.run();   // until quit(code)
#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "platform/event_loop.h"

namespace platform {

class EpollLoop : public EventLoop {
 public:
  // Throws a std::runtime_error when the kernel gives no epoll descriptor.
  EpollLoop();
  ~EpollLoop() override;
  EpollLoop(const EpollLoop&) = delete;
  EpollLoop& operator=(const EpollLoop&) = delete;

  std::int64_t monotonicMs() const override;
  double now() const override;
  TaskId schedule(std::int64_t delayMs, Handler h) override;
  void cancel(TaskId id) override;
  TaskId watchReadable(int fd, Handler onReadable) override;
  void quit(int exitCode) override;

  // Runs timers and watches until quit(); its exit code.
  int run();

 private:
  void runDueTimers();

  const int epoll_;
  TaskId nextId_ = 1;
  std::map<TaskId, std::pair<std::int64_t, Handler>> timers_;  // id: due time, handler
  std::set<std::pair<std::int64_t, TaskId>> due_;               // due time, id: in order
  std::map<TaskId, std::pair<int, Handler>> watches_;           // id: descriptor, handler
  bool quit_ = false;
  int exitCode_ = 0;
};

}  // namespace platform
