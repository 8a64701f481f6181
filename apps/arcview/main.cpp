// arcview: the collected fleet at a glance. Opens the collection database of the data folder
// (or the one named by --db) in a window: the nodes with their lamps, and the selected node's
// daily and hourly readings, its reports for a period and a call now.
#include <QApplication>
#include <QFileInfo>
#include <fstream>
#include <iostream>
#include <sstream>

#include "apps/arcview/collector_settings.h"
#include "apps/arcview/viewer_window.h"
#include "apps/common/headless.h"
#include "apps/common/window_main.h"
#include "platform/data_dir.h"
#include "platform/qt/qt_app.h"

namespace {

constexpr const char* kProgram = "arcview";

const char* const kHelp =
    "Использование: arcview [параметры]\n"
    "Окно узлов учёта: база опроса arccollect, по узлу суточный расход за период,\n"
    "часовые показания за сутки, отчёты и файлы CSV за период, опрос узла сейчас.\n"
    "Окно само обновляется, когда arccollect записывает опрос в базу.\n\n"
    "Параметры:\n"
    "  --data-dir DIR    папка данных (по умолчанию $TM517_HOME, иначе ~/tm517);\n"
    "                    отчёты за период пишутся в DIR/arc/<номер узла>/\n"
    "  --db URL          база: sqlite:ПУТЬ или postgresql://...\n"
    "                    (по умолчанию sqlite:DIR/tm517.sqlite)\n"
    "  --modem PORT      модем для кнопки «Опросить сейчас», передаётся arccollect\n"
    "                    (можно указать несколько раз); без него опрос идёт с параметрами\n"
    "                    ночного опроса ARCCOLLECT_OPTIONS из /etc/default/arccollect\n"
    "  --help            эта справка\n";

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
    else throw app::UsageError("неизвестный параметр " + option);
  }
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
    std::cout << kHelp;
    return app::kExitOk;
  }

  arcview::ViewerSettings settings;
  settings.dataDir = platform::ResolveDataDir(options.dataDir);
  settings.dbUrl = store::DatabaseUrl(options.db, settings.dataDir);
  settings.collectorArgs = CollectorArgs(options);
  std::unique_ptr<store::Store> db;
  try {
    db = store::OpenStore(settings.dbUrl);
  } catch (const store::StoreError& e) {
    std::cerr << kProgram << ": " << e.what() << std::endl;
    return app::kExitUsage;
  }
  auto application = app::MakeApplication(argc, argv, app::AppKind::Window);
  settings.collector = CollectorProgram();
  arcview::ViewerWindow window(*db, settings);
  platform::InstallMessageBoxErrorReporter(&window);
  window.show();
  return QApplication::exec();
}
