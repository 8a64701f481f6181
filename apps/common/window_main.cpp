#include "apps/common/window_main.h"

#include <QApplication>
#include <QGuiApplication>
#include <clocale>
#include <filesystem>
#include <string>

#include "apps/common/usage.h"

#include "platform/qt/qt_app.h"
#include "platform/qt/qt_window.h"

namespace app {
namespace {

std::string& ProgramName() {
  static std::string name;
  return name;
}

// Without a window the toolkit's own notes (a missing XDG_RUNTIME_DIR, font set-up) are no
// business of the operator's: only its errors are said, in the programs' form.
void ToolkitMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtCriticalMsg || type == QtFatalMsg) Say(ProgramName(), text.toStdString());
}

}  // namespace

std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, AppKind kind) {
  if (kind != AppKind::Window) {
    ProgramName() = std::filesystem::path(argv[0]).filename().string();
    qInstallMessageHandler(ToolkitMessage);
  }
  std::unique_ptr<QCoreApplication> app;
  if (kind == AppKind::Window) {
    auto gui = std::make_unique<QApplication>(argc, argv);
    platform::PrepareWindowApplication(*gui);
    app = std::move(gui);
  } else if (kind == AppKind::HeadlessGraphics) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app = std::make_unique<QGuiApplication>(argc, argv);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  std::setlocale(LC_NUMERIC, "C");
  return app;
}

int RunWindow(platform::Form& form) {
  platform::QtWindow window(form);
  platform::InstallMessageBoxErrorReporter(&window.widget());
  window.show();
  return QApplication::exec();
}

}  // namespace app
