/*
 * Runs one archive program either as its window or headless. The application kind is chosen first,
 * then the form is made on a Qt loop with the program's ports and data folder, and the common
 * options are applied. In a window, termination signals end the connection before the loop quits.
 * Headless, a HeadlessRun presses the program's steps and the loop's exit code is returned.
 */
#include "apps/common/archive_main.h"

#include <QCoreApplication>

#include "apps/common/ports.h"
#include "apps/common/termination.h"
#include "apps/common/window_main.h"
#include "platform/data_dir.h"
#include "platform/errors.h"
#include "platform/qt/qt_loop.h"

namespace app {

int RunArchiveProgram(int& argc, char** argv, const ArchiveProgram& program,
                      const CommonOptions& common, bool window) {
  // A headless run with --charts still gets a graphics application, because the PNG charts are
  // drawn with QPainter.
  auto application = MakeApplication(
      argc, argv,
      window ? AppKind::Window : common.charts ? AppKind::HeadlessGraphics : AppKind::Headless);
  platform::QtLoop loop;
  std::unique_ptr<archive::ArchiveWindow> form;
  std::vector<Step> steps;
  try {
    form = program.makeForm(loop, ProgramPorts(loop, program.modemFront, common.trace),
                            platform::ResolveDataDir(common.dataDir));
    ApplyCommonOptions(common, *form);
    if (!window) steps = program.steps(*form);
  } catch (const UsageError& e) {
    return ReportUsage(program.name, e.what());
  } catch (const platform::Error& e) {  // a trace file that cannot be created
    return ReportUsage(program.name, e.what());
  }
  if (window) {
    form->ComboBox1->Items = PortItems(form->ComboBox1->Items);
    // Ending and endingSignals live until RunWindow returns, so a signal that arrives while the
    // window is open can still end the connection first.
    ConnectionEnding ending(*form, loop);
    form->OnStopped = [&ending] { ending.Check(); };
    TerminationSignals endingSignals(loop, [&](int signal) {
      ending.Begin([&loop, signal] { loop.quit(ExitStatusOfSignal(signal)); });
    });
    return RunWindow(*form);
  }
  HeadlessRun run(*form, loop);
  TerminationSignals endingSignals(loop, [&run](int signal) { run.Interrupt(signal); });
  run.Begin(std::move(steps));
  return QCoreApplication::exec();
}

}  // namespace app
