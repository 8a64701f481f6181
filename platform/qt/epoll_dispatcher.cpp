/*
 * Runs Qt's event processing on one epoll descriptor. Socket notifiers are grouped per descriptor
 * into a Watch whose read, write and exception slots set the epoll mask, and timers are kept by id
 * and in a set ordered by due time. Each processEvents call delivers posted events, then waits in
 * epoll_wait, when asked to wait, at most until the earliest timer. It then hands ready
 * descriptors to their notifiers as SockAct events, fires due timers as QTimerEvents and delivers
 * posted events again. An eventfd in the same epoll set lets wakeUp and interrupt end a wait.
 */
#include "platform/qt/epoll_dispatcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <vector>

#include "platform/system_error.h"

namespace platform {
namespace {

std::int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

int Checked(int fd, const char* what) {
  if (fd < 0) throw std::runtime_error(std::string(what) + ": " + SystemErrorText(errno));
  return fd;
}

}  // namespace

EpollDispatcher::EpollDispatcher()
    : epoll_(Checked(epoll_create1(EPOLL_CLOEXEC), "epoll_create1")),
      wake_(Checked(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd")) {
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = wake_;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &e);
}

EpollDispatcher::~EpollDispatcher() {
  ::close(wake_);
  ::close(epoll_);
}

// --- descriptors ---

QSocketNotifier*& EpollDispatcher::slot(Watch& watch, const QSocketNotifier& notifier) {
  switch (notifier.type()) {
    case QSocketNotifier::Read: return watch.read;
    case QSocketNotifier::Write: return watch.write;
    default: return watch.exception;
  }
}

void EpollDispatcher::registerSocketNotifier(QSocketNotifier* notifier) {
  const int fd = static_cast<int>(notifier->socket());
  // watches_[fd] makes the entry on first use; one Watch holds the descriptor's notifier of each
  // kind.
  slot(watches_[fd], *notifier) = notifier;
  update(fd);
}

void EpollDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier) {
  const int fd = static_cast<int>(notifier->socket());
  const auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  QSocketNotifier*& held = slot(it->second, *notifier);
  // Cleared only if this notifier still holds the slot, so removing a replaced notifier leaves its
  // successor in place.
  if (held == notifier) held = nullptr;
  update(fd);
}

// Tells epoll what the descriptor's notifiers wait for; forgets a descriptor none waits on.
void EpollDispatcher::update(int fd) {
  Watch& w = watches_[fd];
  epoll_event e{};
  e.events = (w.read ? EPOLLIN : 0u) | (w.write ? EPOLLOUT : 0u) | (w.exception ? EPOLLPRI : 0u);
  e.data.fd = fd;
  if (e.events == 0) {
    if (w.added) epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);  // a closed one is gone already
    watches_.erase(fd);
    return;
  }
  // MOD fails for a descriptor the kernel dropped when it was closed, and ADD is then tried. When
  // both fail, added stays false and the next update tries ADD again.
  if (w.added && epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &e) == 0) return;
  // New, or a descriptor closed and opened again under the same number.
  w.added = epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) == 0 ||
            (errno == EEXIST && epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &e) == 0);
}

// The notifiers of a ready descriptor, each looked up again: a handler may drop the others.
bool EpollDispatcher::activate(int fd, std::uint32_t events) {
  bool any = false;
  const auto notify = [&](QSocketNotifier* Watch::*which, std::uint32_t mask) {
    if (!(events & mask)) return;
    const auto it = watches_.find(fd);
    if (it == watches_.end() || !(it->second.*which)) return;
    QEvent activated(QEvent::SockAct);
    QCoreApplication::sendEvent(it->second.*which, &activated);
    any = true;
  };
  // Hang-up and error reach both the read and the write notifiers, so a reader sees a closed peer.
  notify(&Watch::read, EPOLLIN | EPOLLHUP | EPOLLERR);
  notify(&Watch::write, EPOLLOUT | EPOLLHUP | EPOLLERR);
  notify(&Watch::exception, EPOLLPRI);
  return any;
}

// --- timers ---

void EpollDispatcher::registerTimer(int timerId, qint64 intervalMs, Qt::TimerType type,
                                    QObject* object) {
  // Registering an id again replaces its timer.
  unregisterTimer(timerId);
  const std::int64_t due = NowMs() + intervalMs;
  timers_.emplace(timerId, Timer{object, intervalMs, type, due});
  due_.emplace(due, timerId);
}

bool EpollDispatcher::unregisterTimer(int timerId) {
  const auto it = timers_.find(timerId);
  if (it == timers_.end()) return false;
  due_.erase({it->second.dueMs, timerId});
  timers_.erase(it);
  return true;
}

bool EpollDispatcher::unregisterTimers(QObject* object) {
  std::vector<int> ids;
  for (const auto& [id, t] : timers_)
    if (t.object == object) ids.push_back(id);
  for (const int id : ids) unregisterTimer(id);
  return !ids.empty();
}

QList<QAbstractEventDispatcher::TimerInfo> EpollDispatcher::registeredTimers(
    QObject* object) const {
  QList<TimerInfo> list;
  for (const auto& [id, t] : timers_)
    if (t.object == object) list.append(TimerInfo(id, static_cast<int>(t.intervalMs), t.type));
  return list;
}

int EpollDispatcher::remainingTime(int timerId) {
  const auto it = timers_.find(timerId);
  if (it == timers_.end()) return -1;
  return static_cast<int>(std::max<std::int64_t>(it->second.dueMs - NowMs(), 0));
}

// The timers due now, each once, due again an interval later (a late one not over and over).
bool EpollDispatcher::fireDueTimers() {
  const std::int64_t now = NowMs();
  std::vector<int> ready;
  // Ids are collected before any event is sent, since a timer's handler may change due_ while it
  // would be walked.
  for (auto it = due_.begin(); it != due_.end() && it->first <= now; ++it)
    ready.push_back(it->second);
  for (const int id : ready) {
    const auto it = timers_.find(id);
    if (it == timers_.end() || it->second.dueMs > now) continue;  // gone or set again meanwhile
    Timer& t = it->second;
    due_.erase({t.dueMs, id});
    t.dueMs += t.intervalMs;
    // With interval 100 and due 1000, at now 1050 the next due is 1100. At now 1250, 1100 is still
    // past, so it becomes 1350.
    if (t.dueMs < now) t.dueMs = now + t.intervalMs;
    due_.emplace(t.dueMs, id);
    QTimerEvent event(id);
    QCoreApplication::sendEvent(t.object, &event);
  }
  // True when any timer was due, even if each was then skipped.
  return !ready.empty();
}

int EpollDispatcher::waitMs() const {
  if (due_.empty()) return -1;
  // A past due time gives 0, a poll without waiting.
  return static_cast<int>(std::clamp<std::int64_t>(due_.begin()->first - NowMs(), 0, INT_MAX));
}

// --- the loop ---

bool EpollDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
  interrupted_ = false;
  emit awake();
  // Posted events go first; one of their handlers may call interrupt, which cancels the wait.
  QCoreApplication::sendPostedEvents();
  const bool wait = (flags & QEventLoop::WaitForMoreEvents) && !interrupted_;
  if (wait) emit aboutToBlock();
  constexpr int kEventsAtOnce = 256;
  epoll_event events[kEventsAtOnce];
  // Without WaitForMoreEvents, or after interrupt, the call only polls with a zero timeout.
  const int n = epoll_wait(epoll_, events, kEventsAtOnce, wait ? waitMs() : 0);
  if (wait) emit awake();
  bool any = false;
  for (int i = 0; i < n && !interrupted_; ++i) {
    if (events[i].data.fd == wake_) {
      eventfd_t count = 0;
      // Reading resets the counter, so the eventfd stops being reported.
      eventfd_read(wake_, &count);
      continue;
    }
    // When socket notifiers are excluded, their events are dropped this round; epoll is
    // level-triggered, so a descriptor still ready is reported by the next wait.
    if (!(flags & QEventLoop::ExcludeSocketNotifiers))
      any = activate(events[i].data.fd, events[i].events) || any;
  }
  if (!interrupted_) any = fireDueTimers() || any;
  // Delivers what the notifier and timer handlers posted in this round.
  QCoreApplication::sendPostedEvents();
  return any;
}

void EpollDispatcher::wakeUp() { eventfd_write(wake_, 1); }

void EpollDispatcher::interrupt() {
  interrupted_ = true;
  wakeUp();
}

}  // namespace platform
