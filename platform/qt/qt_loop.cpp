#include "platform/qt/qt_loop.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <algorithm>
#include <vector>

#include "platform/clock.h"

namespace platform {

// The scheduled calls' timer is one of this object: starting and killing it allocates no
// object and posts no event, which matters when a call is scheduled and cancelled per record.
class QtLoop::Timers : public QObject {
 public:
  explicit Timers(QtLoop& loop) : loop_(loop) {}

 protected:
  void timerEvent(QTimerEvent*) override { loop_.fire(); }

 private:
  QtLoop& loop_;
};

QtLoop::QtLoop() : timers_(std::make_unique<Timers>(*this)) { clock_.start(); }

QtLoop::~QtLoop() {
  for (auto& [id, n] : watches_) delete n;
}

double QtLoop::now() const { return SystemNow(); }

TaskId QtLoop::schedule(std::int64_t delayMs, Handler h) {
  const TaskId id = nextId_++;
  const std::int64_t due = monotonicMs() + std::max<std::int64_t>(delayMs, 0);
  tasks_.emplace(id, Task{due, std::move(h)});
  due_.emplace(due, id);
  arm();
  return id;
}

// The calls due now, in due order; those scheduled meanwhile wait for the next turn of the
// loop, so that calls that schedule calls never keep the descriptors waiting.
void QtLoop::fire() {
  timers_->killTimer(timer_);  // Qt's timers repeat; the next one is set below
  timer_ = 0;
  const std::int64_t now = monotonicMs();
  const TaskId last = nextId_;
  std::vector<TaskId> ready;
  for (auto it = due_.begin(); it != due_.end() && it->first <= now;) {
    if (it->second >= last) {
      ++it;
      continue;
    }
    ready.push_back(it->second);
    it = due_.erase(it);
  }
  for (const TaskId id : ready) {
    const auto task = tasks_.find(id);
    if (task == tasks_.end()) continue;  // cancelled by a call before it
    const Handler h = std::move(task->second.handler);
    tasks_.erase(task);
    h();
  }
  arm();
}

// The Qt timer set for the earliest call, if it is not set for it already.
void QtLoop::arm() {
  if (due_.empty()) {
    if (timer_) timers_->killTimer(timer_);
    timer_ = 0;
    return;
  }
  const std::int64_t due = due_.begin()->first;
  if (timer_ && timerDueMs_ == due) return;
  if (timer_) timers_->killTimer(timer_);
  timerDueMs_ = due;
  timer_ = timers_->startTimer(static_cast<int>(std::max<std::int64_t>(due - monotonicMs(), 0)),
                               Qt::PreciseTimer);
}

void QtLoop::cancel(TaskId id) {
  if (auto it = tasks_.find(id); it != tasks_.end()) {
    due_.erase({it->second.dueMs, id});
    tasks_.erase(it);
    arm();
  }
  if (auto it = watches_.find(id); it != watches_.end()) {
    it->second->setEnabled(false);
    it->second->deleteLater();
    watches_.erase(it);
  }
}

TaskId QtLoop::watchReadable(int fd, Handler onReadable) {
  const TaskId id = nextId_++;
  auto* n = new QSocketNotifier(fd, QSocketNotifier::Read, &owner_);
  QObject::connect(n, &QSocketNotifier::activated, &owner_,
                   [h = std::move(onReadable)] { h(); });
  watches_.emplace(id, n);
  return id;
}

void QtLoop::quit(int exitCode) { QCoreApplication::exit(exitCode); }

}  // namespace platform
