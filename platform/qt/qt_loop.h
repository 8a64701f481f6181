#pragma once
// The event loop of the programs: Qt's, with timers, deferred calls and descriptor watches.
#include <QElapsedTimer>
#include <QObject>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>

#include "platform/event_loop.h"

class QSocketNotifier;

namespace platform {

class QtLoop : public EventLoop {
 public:
  QtLoop();
  ~QtLoop() override;

  std::int64_t monotonicMs() const override { return clock_.elapsed(); }
  double now() const override;
  TaskId schedule(std::int64_t delayMs, Handler h) override;
  void cancel(TaskId id) override;
  TaskId watchReadable(int fd, Handler onReadable) override;
  void quit(int exitCode) override;

 private:
  class Timers;
  struct Task {
    std::int64_t dueMs;
    Handler handler;
  };
  void fire();
  void arm();

  QElapsedTimer clock_;
  TaskId nextId_ = 1;
  std::unique_ptr<Timers> timers_;
  // Every scheduled call on one Qt timer, set for the earliest: Qt keeps its timers in a list
  // that each start and kill walks, and a listener has a call scheduled for every connection.
  std::unordered_map<TaskId, Task> tasks_;
  std::set<std::pair<std::int64_t, TaskId>> due_;  // due time, id: in order
  int timer_ = 0;                                  // Qt's id of the timer; 0: none
  std::int64_t timerDueMs_ = 0;
  std::map<TaskId, QSocketNotifier*> watches_;
  QObject owner_;
};

}  // namespace platform
