// arcview: the collected fleet at a glance. Opens the collection database of the data folder
// (or the one named by --db) in a window: the nodes with their lamps, and the selected node's
// daily and hourly readings, its reports for a period and a call now. The window only reads:
// it never creates a database. One it cannot open is said in the window (a message, then the
// fleet empty with the reason), and on standard error; without a display only there.
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "apps/arcview/collector_settings.h"
#include "apps/arcview/viewer_window.h"
#include "apps/common/headless.h"
#include "apps/common/window_main.h"
#include "platform/data_dir.h"
#include "platform/qt/qt_app.h"

namespace {

constexpr const char* kProgram = "arcview";

std::string Help() {
  return app::HelpText(
      kProgram,
      "Окно узлов учёта по базе опроса arccollect: состояние узлов, по выбранному узлу\n"
      "суточный расход за период, часовые показания за сутки, отчёты и файлы CSV за\n"
      "период, опрос узла сейчас. Окно само обновляется, когда arccollect записывает\n"
      "опрос в базу. Базу окно только читает и никогда не создаёт.\n",
      {{"Параметры",
        {{"--data-dir ПАПКА", "папка данных (по умолчанию $TM517_HOME, иначе ~/tm517);\n"
                              "отчёты за период пишутся в ПАПКА/arc/<номер узла>/"},
         {"--db АДРЕС", "sqlite:ПУТЬ (по умолчанию <папка данных>/tm517.sqlite)\n"
                        "или postgresql://..."},
         {"--modem ПОРТ", "модем для кнопки «Опросить сейчас», передаётся arccollect\n"
                          "(можно несколько раз); без него - модемы ночного сбора:\n"
                          "ARCCOLLECT_OPTIONS в /etc/default/arccollect"},
         app::HelpOptionRow()}},
       {app::kExitStatusTitle,
        {{"0", "окно закрыто"},
         {"2", "ошибка в параметрах или нет экрана (окно не открывается);\n"
               "база данных не открылась - причина в окне и одной строкой\n"
               "в потоке ошибок"}}}});
}

struct Options {
  std::string dataDir, db;
  std::vector<std::string> collectorArgs;
  bool help = false;
};

Options ReadOptions(app::Args& args) {
  Options o;
  while (!args.done()) {
    const std::string option = args.next();
    if (option == "--help") o.help = true;
    else if (option == "--data-dir") o.dataDir = args.value(option);
    else if (option == "--db") o.db = args.value(option);
    else if (option == "--modem") o.collectorArgs.insert(o.collectorArgs.end(), {option, args.value(option)});
    else throw app::UsageError("неизвестный параметр «" + option + "»");
  }
  if (o.dataDir.empty() && args.has("--data-dir"))
    throw app::UsageError("--data-dir: пустое имя папки");
  return o;
}

// The options of a call now: the modems given, else those of the nightly run.
std::vector<std::string> CollectorArgs(const Options& options) {
  if (!options.collectorArgs.empty()) return options.collectorArgs;
  std::ifstream file(arcview::kCollectorSettingsFile);
  std::ostringstream text;
  text << file.rdbuf();
  return arcview::CollectorOptions(text.str());
}

// arccollect beside this program, else the one on the PATH.
std::string CollectorProgram() {
  const QString beside = QCoreApplication::applicationDirPath() + "/arccollect";
  return QFileInfo(beside).isExecutable() ? beside.toStdString() : "arccollect";
}

// A database that cannot be shown: why (the line on standard error), and what to do.
struct NoDatabase {
  std::string reason, advice;
};

// Opens the database, or says why not. The data folder's own database that is not there yet
// is a folder where nothing was collected.
std::optional<NoDatabase> OpenDatabase(const Options& options,
                                       const arcview::ViewerSettings& settings,
                                       std::unique_ptr<store::Store>& db) {
  const std::string defaultFile = settings.dataDir + "tm517.sqlite";
  std::error_code ec;
  if (options.db.empty() && !std::filesystem::exists(defaultFile, ec))
    return NoDatabase{"Здесь ещё нет собранных данных: нет базы " + defaultFile +
                          ". Соберите их: arccollect --data-dir " + settings.dataDir +
                          " --modem ПОРТ",
                      "Справочник узлов для arccollect - " + settings.dataDir +
                          "gsm_csd.ini. Другую базу окну называет --db АДРЕС."};
  try {
    db = store::OpenStore(settings.dbUrl, store::Access::ReadOnly);
    return std::nullopt;
  } catch (const store::StoreError& e) {
    return NoDatabase{e.what(), "Проверьте адрес базы (--db), права на неё и пароль "
                                "(~/.pgpass), затем откройте окно снова."};
  }
}

// Whether a window can be shown: Qt's default platform needs an X or Wayland display.
bool DisplayAvailable() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const bool x = !qEnvironmentVariableIsEmpty("DISPLAY");
  const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  if (platform.isEmpty()) return x || wayland;
  if (platform.startsWith("xcb")) return x;
  if (platform.startsWith("wayland")) return wayland;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    app::Args args(argc, argv);
    options = ReadOptions(args);
  } catch (const app::UsageError& e) {
    return app::ReportUsage(kProgram, e.what());
  }
  if (options.help) {
    std::cout << Help();
    return app::kExitOk;
  }

  arcview::ViewerSettings settings;
  settings.dataDir = platform::ResolveDataDir(options.dataDir);
  settings.dbUrl = store::DatabaseUrl(options.db, settings.dataDir);
  settings.collectorArgs = CollectorArgs(options);
  std::unique_ptr<store::Store> db;
  const std::optional<NoDatabase> unavailable = OpenDatabase(options, settings, db);
  if (unavailable) app::Say(kProgram, unavailable->reason);
  if (!DisplayAvailable()) {
    if (!unavailable) app::Say(kProgram, "нет экрана для окна: не задан DISPLAY");
    return app::kExitUsage;
  }
  auto application = app::MakeApplication(argc, argv, app::AppKind::Window);
  settings.collector = CollectorProgram();
  const std::string said = unavailable ? unavailable->reason + "\n\n" + unavailable->advice : "";
  std::unique_ptr<arcview::ViewerWindow> window =
      db ? std::make_unique<arcview::ViewerWindow>(*db, settings)
         : std::make_unique<arcview::ViewerWindow>(settings, said);
  platform::InstallMessageBoxErrorReporter(window.get());
  window->show();
  if (!db) {
    QMessageBox::critical(window.get(), window->windowTitle(), QString::fromStdString(said));
    QApplication::exec();
    return app::kExitUsage;
  }
  return QApplication::exec();
}
