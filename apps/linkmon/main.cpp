// linkmon: the live monitor of the meter's two channels. Without options it opens its window;
// with any option it polls headless and prints the display lines.
#include <QCoreApplication>
#include <iostream>

#include "apps/common/ports.h"
#include "apps/common/termination.h"
#include "apps/common/usage.h"
#include "apps/common/window_main.h"
#include "apps/linkmon/headless.h"
#include "platform/errors.h"
#include "platform/qt/qt_loop.h"

// Help and UsageError return before any application object, event loop or port exists. Headless
// and Window fall through and share everything up to the form, which is built in both modes: the
// headless run drives the same form without showing it.
int main(int argc, char** argv) {
  app::IgnoreSignalsOfFailedWrites();
  const auto line = linkmon::ParseCommandLine(app::CommandLineWords(argc, argv));
  switch (line.mode) {
    case linkmon::CommandLine::Mode::Help:
      std::cout << linkmon::Usage();
      return linkmon::kExitOk;
    case linkmon::CommandLine::Mode::UsageError:
      return app::ReportUsage("linkmon", line.error);
    case linkmon::CommandLine::Mode::Headless:
    case linkmon::CommandLine::Mode::Window:
      break;
  }
  const bool window = line.mode == linkmon::CommandLine::Mode::Window;
  auto application = app::MakeApplication(
      argc, argv, window ? app::AppKind::Window : app::AppKind::Headless);
  platform::QtLoop loop;
  platform::DeviceFactory ports;
  try {
    ports = app::ProgramPorts(loop, false, line.options.trace);
  } catch (const platform::Error& e) {  // a trace file that cannot be created
    app::Say("linkmon", e.what());
    return linkmon::kExitUsage;
  }
  linkmon::TForm1 form(loop, std::move(ports), app::PortItems({"1", "2"}));
  if (window) {
    // When a signal arrives while polling, the stop button is clicked inside RunHandler, so a
    // failed stop is reported rather than escaping. The loop then quits with the exit status
    // derived from the signal.
    app::TerminationSignals endingSignals(loop, [&](int signal) {
      if (form.Poll.Polling()) platform::RunHandler([&form] { form.Button1->Click(); });
      loop.quit(app::ExitStatusOfSignal(signal));
    });
    return app::RunWindow(form);
  }

  linkmon::HeadlessRun run(form, loop, line.options, std::cout, std::cerr);
  app::TerminationSignals endingSignals(loop, [&run](int signal) { run.Interrupt(signal); });
  // Begin is scheduled on the loop instead of called here, so it first runs inside the event loop
  // that QCoreApplication::exec starts below.
  loop.schedule(0, [&run] { run.Begin(); });
  return QCoreApplication::exec();
}
