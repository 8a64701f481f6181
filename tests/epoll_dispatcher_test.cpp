// Qt's loop on the epoll dispatcher of the listener: timers, descriptor watches, deferred
// deletes and calls posted from another thread, as the programs' loop uses them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/qt/epoll_dispatcher.h"
#include "platform/qt/qt_loop.h"

namespace {

// Builds the process's one application with the epoll dispatcher, which must be set before the
// QCoreApplication is constructed; later tests find the instance and reuse it, and the static argc
// and argv outlive the application, which keeps referring to them.
void App() {
  static int argc = 1;
  static char name[] = "epoll_dispatcher_tests";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance()) return;
  QCoreApplication::setEventDispatcher(new platform::EpollDispatcher);
  new QCoreApplication(argc, argv);
}

TEST(EpollDispatcher, CallsRunInDueOrderCancelledOnesNeverAndARepeatingTimerRepeats) {
  App();
  platform::QtLoop loop;
  std::vector<int> order;
  // Scheduled out of order; the cancelled call shares its 20 ms due time with the one that pushes
  // 2, so a cancel that removed the wrong entry would show up in the order.
  loop.schedule(30, [&] { order.push_back(3); });
  loop.schedule(10, [&] { order.push_back(1); });
  const auto cancelled = loop.schedule(20, [&] { order.push_back(99); });
  loop.schedule(20, [&] { order.push_back(2); });
  loop.cancel(cancelled);
  int ticks = 0;
  QTimer repeating;
  QObject::connect(&repeating, &QTimer::timeout, [&] { ++ticks; });
  // A 5 ms period within the 80 ms run allows about sixteen ticks; expecting five leaves room for
  // a slow machine.
  repeating.start(5);
  loop.schedule(80, [&] { loop.quit(0); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_GE(ticks, 5);
}

TEST(EpollDispatcher, AWatchRunsWhileDataWaitsAndStopsWhenCancelledAndDeletesHappen) {
  App();
  platform::QtLoop loop;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int woken = 0;
  platform::TaskId watch = 0;
  // Cancelling from inside its own callback after the second byte shows that a watch ends while
  // data still waits.
  watch = loop.watchReadable(fds[0], [&] {
    char c;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    if (++woken == 2) loop.cancel(watch);
  });
  ASSERT_EQ(write(fds[1], "abc", 3), 3);  // the third byte stays: its watch is gone
  bool deleted = false;
  auto* doomed = new QObject;
  QObject::connect(doomed, &QObject::destroyed, [&] { deleted = true; });
  // Happens only if the loop delivers deferred deletes.
  doomed->deleteLater();
  loop.schedule(100, [&] { loop.quit(0); });
  QCoreApplication::exec();
  EXPECT_EQ(woken, 2);
  EXPECT_TRUE(deleted);
  close(fds[0]);
  close(fds[1]);
}

TEST(EpollDispatcher, ACallPostedFromAnotherThreadWakesTheWaitingLoop) {
  App();
  std::thread other([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Queued from the other thread while the loop sleeps in its wait, so the dispatcher must be
    // woken for exec to return 7.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(7); },
                              Qt::QueuedConnection);
  });
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(QCoreApplication::exec(), 7);  // nothing else would end the wait
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  other.join();
}

}  // namespace
