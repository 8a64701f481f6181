#pragma once
// For tests that run real sockets or pseudo-terminals on Qt's event loop: the application
// object, made once, and a wait on the loop.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace qtwait {

inline QCoreApplication& App(const char* programName) {
  static int argc = 1;
  static char* argv[] = {const_cast<char*>(programName), nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// Runs the Qt event loop until `done` holds or `ms` pass.
inline bool RunUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  QEventLoop events;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (done() || clock.elapsed() > ms) events.quit();
  });
  tick.start(2);
  if (!done()) events.exec();
  return done();
}

}  // namespace qtwait
