#pragma once
// Qt's event dispatcher on Linux's epoll, for a program that holds thousands of sockets: Qt's
// own dispatchers hand every watched descriptor to poll() at each wake-up, so that each reply
// on one connection costs time in proportion to all the connections. Here a wake-up costs the
// same whether ten or ten thousand descriptors are watched, and timers are kept in due order.
// Installed before the application object is made:
//
//   QCoreApplication::setEventDispatcher(new platform::EpollDispatcher);
//   QCoreApplication app(argc, argv);
#include <QAbstractEventDispatcher>
#include <atomic>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>

namespace platform {

class EpollDispatcher : public QAbstractEventDispatcher {
 public:
  // Throws a std::runtime_error when the kernel gives no epoll or event descriptor.
  EpollDispatcher();
  ~EpollDispatcher() override;

  bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
  void registerSocketNotifier(QSocketNotifier* notifier) override;
  void unregisterSocketNotifier(QSocketNotifier* notifier) override;
  void registerTimer(int timerId, qint64 intervalMs, Qt::TimerType type, QObject* object) override;
  bool unregisterTimer(int timerId) override;
  bool unregisterTimers(QObject* object) override;
  QList<TimerInfo> registeredTimers(QObject* object) const override;
  int remainingTime(int timerId) override;
  void wakeUp() override;
  void interrupt() override;

 private:
  struct Timer {
    QObject* object;
    qint64 intervalMs;
    Qt::TimerType type;
    std::int64_t dueMs;
  };
  struct Watch {
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
    QSocketNotifier* exception = nullptr;
    bool added = false;  // known to epoll
  };

  QSocketNotifier*& slot(Watch& watch, const QSocketNotifier& notifier);
  void update(int fd);
  bool activate(int fd, std::uint32_t events);
  bool fireDueTimers();
  int waitMs() const;

  const int epoll_;
  const int wake_;  // an eventfd: wakeUp() from any thread
  std::unordered_map<int, Watch> watches_;
  std::unordered_map<int, Timer> timers_;
  std::set<std::pair<std::int64_t, int>> due_;  // due time, timer id: in order
  std::atomic<bool> interrupted_{false};
};

}  // namespace platform
