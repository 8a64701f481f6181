// arccollect: reads every node of the node directory through a pool of modems (or the node's
// own port) and stores what it read in the collection database; no window. One line per call
// on standard output; exit 0 when every node ended ok, 4 when some did not, 2 for a usage
// error, a database that cannot be opened or written, or no working modem.
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/arccollect/directory_file.h"
#include "apps/arccollect/listen_command.h"
#include "apps/arccollect/report_command.h"
#include "apps/arccollect/statement_command.h"
#include "apps/common/headless.h"
#include "apps/common/ports.h"
#include "apps/common/termination.h"
#include "archive/device_clock.h"
#include "collector/collection.h"
#include "collector/reports.h"
#include "platform/data_dir.h"
#include "platform/errors.h"
#include "platform/qt/qt_loop.h"
#include "platform/trace.h"
#include "sim/sim_port.h"
#include "store/readings.h"
#include "store/store.h"
#include "store/store_runner.h"

namespace {

constexpr const char* kProgram = "arccollect";
// Exit status when the run finishes but some node never ended ok or a call's report failed to
// write.
constexpr int kExitSomeFailed = 4;
// Interval at which the progress line on a terminal is redrawn.
constexpr int kProgressMs = 500;

// Puts together the whole --help text, including the sections and command forms of the --report,
// --statement and --listen modes.
std::string Help() {
  return app::HelpText(
      kProgram,
      "Опрашивает все узлы справочника (или выбранные) через модемы или собственные\n"
      "порты узлов и сохраняет считанное в базу данных; окна нет. На каждый звонок\n"
      "печатается строка: номер узла, имя, итог (ok, busy, no-carrier, no-dialtone,\n"
      "no-answer, modem-error, no-link, port-error, db-error), считано записей, секунд,\n"
      "текст ошибки (пусто при ok).\n"
      "С --report звонков нет: пишет отчёты узла за период из базы, как после чтения\n"
      "архива этих дней, в <папка данных>/arc/N/ (с dop/ и graf/); дни без данных\n"
      "пропускаются. --status и --report базу только читают и не создают её.\n",
      {{"Параметры",
        {{"--data-dir ПАПКА", "папка данных (по умолчанию $TM517_HOME, иначе ~/tm517)"},
         {"--nodes ФАЙЛ", "справочник узлов (по умолчанию <папка>/gsm_csd.ini);\n"
                          "ключи узла N: tel_N, name_uN, port_N (порт без набора\n"
                          "номера, формы ниже), adr_N (адрес прибора, по умолчанию 0)"},
         {"--modem ПОРТ", "модем (можно несколько раз: каждый ведёт один звонок);\n"
                          "sim - имитатор модема с парком приборов"},
         {"--db АДРЕС", "sqlite:ПУТЬ (по умолчанию <папка данных>/tm517.sqlite)\n"
                        "или postgresql://..."},
         {"--only N,N...", "только эти узлы"},
         {"--first-days N", "дней при первом опросе узла, включая сегодня (31)"},
         {"--retries N", "повторов неудачного узла (2)"},
         {"--retry-wait СЕК", "пауза перед повтором (60)"},
         {"--dial-wait СЕК", "ожидание ответа модема на набор (60)"},
         {"--db-wait СЕК", "сколько ждать недоступную базу данных, прежде чем\n"
                           "считать звонки неудачными (300)"},
         {"--sync-clock СЕК",
          "установить часы прибора по поясному времени ПК,\n"
          "если они уходят больше чем на СЕК"},
         {"--trace ПАПКА", "обмен каждого звонка в отдельный файл папки"},
         {"--status", "состояние узлов по базе данных, без звонков (с --only -\n"
                      "только этих узлов)"},
         app::HelpOptionRow()}},
       arccollect::ReportHelp(),
       arccollect::StatementHelp(),
       arccollect::ListenHelp(),
       app::PortFormsHelp("Порт (--modem и port_N справочника)"),
       {app::kExitStatusTitle,
        {{"0", "все узлы опрошены (ok); --report: отчёты записаны"},
         {"1", "--report: у узла нет данных за период, файлы не записаны"},
         {"2", "ошибка в параметрах; нет справочника узлов; база данных\n"
               "не открылась, повреждена или не принимает записи -\n"
               "причина одной строкой в потоке ошибок; ни один модем\n"
               "не работает"},
         {"4", "не все узлы опрошены (после повторов), или не записан\n"
               "отчёт звонка"},
         app::SignalExitRow()}}},
      {arccollect::kReportForm, arccollect::kStatementForm,
       arccollect::kListenForm});
}

// Settings of a collection run or of --status. call and recovery start from their own defaults and
// are overridden only by the options given.
struct Options {
  std::string dataDir, nodesFile, db, traceDir;
  std::vector<std::string> modems;
  std::vector<int> only;
  collector::CallSettings call;
  collector::RecoveryPolicy recovery;
  bool status = false;
  std::vector<std::string> callOptions;  // options that only a collection run takes, as given
};

// Options of a collection run: --status, which makes no call, refuses them.
constexpr const char* kCallOptions[] = {"--nodes",      "--modem",      "--first-days",
                                        "--retries",    "--retry-wait", "--dial-wait",
                                        "--sync-clock", "--trace"};

// Tells whether an option is one that --status refuses; ReadOptions records every such option in
// the order it appears.
bool IsCallOption(const std::string& option) {
  return std::find(std::begin(kCallOptions), std::end(kCallOptions), option) !=
         std::end(kCallOptions);
}

long long Number(const std::string& option, const std::string& text, long long least,
                 long long most) {
  return app::WholeNumberOption(option, text, least, most);
}

// Appending a comma flushes the last item: "3,7" becomes "3,7,", which yields 3 and then 7. An
// empty item, as in "3,,7", goes to Number like any other.
std::vector<int> NodeNumbers(const std::string& text) {
  std::vector<int> numbers;
  std::string item;
  for (char c : text + ",") {
    if (c != ',') {
      item += c;
      continue;
    }
    // Each node number must lie in 1..1000000.
    numbers.push_back(static_cast<int>(Number("--only", item, 1, 1000000)));
    item.clear();
  }
  return numbers;
}

Options ReadOptions(app::Args& args) {
  Options o;
  constexpr long long kDay = 86400;
  while (!args.done()) {
    const std::string option = args.next();
    // Recorded before the option is handled, so that --status can later name the first of these
    // options it was given with.
    if (IsCallOption(option)) o.callOptions.push_back(option);
    if (option == "--data-dir") o.dataDir = args.value(option);
    else if (option == "--nodes") o.nodesFile = args.value(option);
    else if (option == "--modem") o.modems.push_back(args.value(option));
    else if (option == "--db") o.db = args.value(option);
    else if (option == "--only") o.only = NodeNumbers(args.value(option));
    else if (option == "--first-days")
      o.call.firstDays = static_cast<int>(Number(option, args.value(option), 1, 124));
    else if (option == "--retries")
      o.recovery.retries = static_cast<int>(Number(option, args.value(option), 0, 100));
    else if (option == "--retry-wait")
      o.recovery.retryWaitMs = Number(option, args.value(option), 0, kDay) * 1000;
    else if (option == "--dial-wait")
      o.call.dialWaitMs = Number(option, args.value(option), 1, 3600) * 1000;
    else if (option == "--db-wait")
      o.recovery.dbWaitMs = Number(option, args.value(option), 0, kDay) * 1000;
    else if (option == "--sync-clock")
      o.call.syncClockSeconds = static_cast<int>(Number(option, args.value(option), 0, kDay));
    else if (option == "--trace") o.traceDir = args.value(option);
    else if (option == "--status") o.status = true;
    else if (arccollect::IsListenOption(option))
      throw app::UsageError("параметр " + option + " - только вместе с --listen");
    else if (arccollect::IsReportOption(option))
      throw app::UsageError("параметр " + option + " - только вместе с --report");
    else throw app::UsageError("неизвестный параметр «" + option + "»");
  }
  // An empty dataDir otherwise means "use the default", so an explicit empty --data-dir is
  // rejected here.
  if (o.dataDir.empty() && args.has("--data-dir"))
    throw app::UsageError("--data-dir: пустая папка данных");
  if (o.status && !o.callOptions.empty())
    throw app::UsageError("--status не звонит узлам: «" + o.callOptions.front() +
                          "» с ним не задаётся");
  return o;
}

// Prints "-" for a moment the database does not have, and otherwise uses the given formatter
// (local time or the meter's time).
std::string MomentText(const std::optional<store::Moment>& m,
                       std::string (*text)(const store::Moment&)) {
  return m ? text(*m) : "-";
}

// The fleet's rows of the nodes chosen (all when none is). A chosen node the database does not
// know is an error, not a missing line.
std::vector<store::NodeStatus> ChosenRows(store::Store& db, const std::vector<int>& only) {
  std::vector<store::NodeStatus> rows = db.fleet();
  if (only.empty()) return rows;
  std::vector<store::NodeStatus> chosen;
  // Rows follow the order of --only, and a number given twice prints twice.
  for (int node : only) {
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [node](const store::NodeStatus& s) { return s.node == node; });
    if (row == rows.end())
      throw std::runtime_error("узла " + std::to_string(node) + " нет в базе");
    chosen.push_back(*row);
  }
  return chosen;
}

// --status: one line per node from the database alone. The PC's times are local with their
// offset, the meter's as its clock gave them; a clock off by more than the limit is flagged.
int PrintStatus(store::Store& db, const std::vector<int>& only) {
  // Maps each node number to its modem link; a node without an entry prints "-" in the last
  // column.
  const std::map<int, std::string> links = db.modemLinks();
  for (const store::NodeStatus& s : ChosenRows(db, only)) {
    const auto link = links.find(s.node);
    // Tab-separated columns: node, name, last ok, newest hour, last outcome, clock offset in
    // seconds, clock-off flag, modem link.
    std::cout << s.node << '\t' << collector::FieldText(s.name) << '\t'
              << MomentText(s.lastOk, store::LocalTimeText) << '\t'
              << MomentText(s.newestHour, store::MomentText) << '\t'
              << (s.lastOutcome ? store::OutcomeText(*s.lastOutcome) : "-") << '\t'
              << (s.clockOffsetSeconds ? std::to_string(*s.clockOffsetSeconds) : "-") << '\t'
              << (s.clockOff() ? "clock-off" : "-") << '\t'
              << (link == links.end() ? "-" : link->second) << '\n';
  }
  // Lines end in '\n' rather than std::endl, so the output is flushed once here.
  std::cout.flush();
  return app::kExitOk;
}

// The ports of one call: "sim" is a modem with a fleet behind it, or, as a node's own port, a
// meter seeded from the node's number; every other form is opened as the other programs open
// it. With --trace, the call's traffic goes to a file of its own.
platform::DeviceFactory NodePorts(platform::EventLoop& loop, bool dialled, int number) {
  // The returned factory keeps a reference to loop, so loop must outlive every port it opens;
  // Collect keeps it alive until exec returns.
  return [&loop, dialled, number](const std::string& port) {
    if (port != app::kSimPort) return app::ProgramPorts(loop, false)(port);
    sim::SimOptions options;
    if (dialled) options.fleet.emplace();
    else options.seed = static_cast<std::uint64_t>(number);
    options.modem = dialled;
    return sim::OpenSimulatedPort(loop, options);
  };
}

// With --trace, each attempt gets its own file: node 12's second attempt goes to
// "12_<stamp>_2.trace" in the trace folder. The stamp comes from the loop's clock at the moment
// the factory is built.
platform::DeviceFactory CallPorts(platform::EventLoop& loop, const std::string& traceDir,
                                  const collector::Node& node, int attempt) {
  platform::DeviceFactory ports = NodePorts(loop, node.dialled(), node.number);
  if (traceDir.empty()) return ports;
  const std::string stamp = archive::FileStamp(platform::DecodeDateTime(loop.now()));
  return platform::TraceToFile(ports, traceDir + "/" + std::to_string(node.number) + "_" + stamp +
                                          "_" + std::to_string(attempt) + ".trace");
}

std::vector<int> NumbersOf(const std::vector<collector::Node>& nodes) {
  std::vector<int> numbers;
  for (const auto& node : nodes) numbers.push_back(node.number);
  return numbers;
}

void PrintCall(const collector::CallLine& line) {
  std::cout << collector::CallLineText(line) << std::endl;
}

// The --only filter and the modem check both work on the directory as read. OnlyNodes' conversion
// errors become usage errors naming the file.
std::vector<collector::Node> ChosenNodes(const Options& o, const std::string& dataDir) {
  const std::string file = o.nodesFile.empty() ? dataDir + gsm::kNodeDirectoryFile : o.nodesFile;
  std::vector<collector::Node> nodes = arccollect::DirectoryFileNodes(file);
  try {
    if (!o.only.empty()) nodes = collector::OnlyNodes(nodes, o.only);
  } catch (const platform::ConversionError& e) {
    throw app::UsageError(file + ": " + e.what());
  }
  // A dialled node cannot be reached without a modem, so the run refuses to start rather than fail
  // each such node.
  if (o.modems.empty())
    for (const auto& node : nodes)
      if (node.dialled())
        throw app::UsageError("узел " + std::to_string(node.number) +
                              " набирается через модем, а модем не задан: --modem ПОРТ");
  return nodes;
}

// Builds the Qt application, the loop and the collection, connects the output and signal
// callbacks, and runs until onFinished quits the loop with the exit status.
int Collect(int& argc, char** argv, const Options& o, const std::string& dataDir,
            std::vector<collector::Node> nodes, std::unique_ptr<store::Store> db) {
  QCoreApplication application(argc, argv);
  platform::QtLoop loop;
  // The progress line and its erasing are used only when standard error is a terminal, so
  // redirected output carries no escape codes.
  const bool terminal = isatty(STDERR_FILENO) == 1;
  // The database on a thread of its own: no wait of it stops a call or the progress.
  const auto stores = store::RunOnWorker(loop, std::move(db));
  // Each call gets a port factory for its node and attempt; the separate NodePorts(loop, true, 0)
  // opens the --modem ports, so "sim" there is a modem with a fleet.
  collector::Collection run(
      loop, *stores, o.modems, std::move(nodes), {o.call, o.recovery, dataDir},
      [&loop, traceDir = o.traceDir](const collector::Node& node, int attempt) {
        return CallPorts(loop, traceDir, node, attempt);
      },
      NodePorts(loop, true, 0));
  // "\r\033[K" returns to the start of the line and erases it, so a call line or a message never
  // mixes with the progress text.
  const auto clearProgress = [terminal] {
    if (terminal) std::cerr << "\r\033[K" << std::flush;
  };
  run.onCall = [&](const collector::CallLine& line) {
    clearProgress();
    PrintCall(line);
  };
  run.onMessage = [&](const std::string& message) {
    clearProgress();
    app::Say(kProgram, message);
  };
  std::optional<int> endingSignal;
  // The exit status is decided in priority order: an ending signal first, then no working modem
  // (2), then all ok with every report written (0), otherwise 4.
  run.onFinished = [&] {
    clearProgress();
    // After a signal the nodes were stopped on purpose, so the "no working modem" message is not
    // printed.
    if (run.noWorkingModem() && !endingSignal)
      app::Say(kProgram, "ни один модем не работает, узлы не опрошены");
    loop.quit(endingSignal          ? app::ExitStatusOfSignal(*endingSignal)
              : run.noWorkingModem() ? app::kExitUsage
              : run.allOk() && !run.reportsFailed() ? app::kExitOk
                                     : kExitSomeFailed);
  };
  // The calls under way hang up before the program ends.
  app::TerminationSignals ending(loop, [&](int signal) {
    // run.stop() hangs up the calls; onFinished still runs and quits the loop with the signal's
    // status.
    endingSignal = signal;
    run.stop();
  });
  // A std::function captured by reference so the lambda can reschedule itself every kProgressMs.
  // progress() is a fraction: 0.376 shows as 37%.
  std::function<void()> progress = [&] {
    std::cerr << "\r\033[K" << kProgram << ": узлов " << run.nodesDone() << " из "
              << run.nodeCount() << ", " << static_cast<int>(run.progress() * 100) << "%"
              << std::flush;
    loop.schedule(kProgressMs, progress);
  };
  // On a terminal the first redraw is scheduled here, and each redraw then schedules the next.
  if (terminal) loop.schedule(kProgressMs, progress);
  run.start();
  return QCoreApplication::exec();
}

}  // namespace

// --help wins over everything. Otherwise --report, then --statement, then --listen is checked, so
// the first of these found decides the mode and its own parser reads the arguments.
int main(int argc, char** argv) {
  app::IgnoreSignalsOfFailedWrites();
  app::Args args(argc, argv);
  if (args.has("--help")) {
    std::cout << Help();
    return app::kExitOk;
  }
  if (args.has("--report")) return arccollect::RunReportCommand(argc, argv);
  if (args.has("--statement")) return arccollect::RunStatementCommand(argc, argv);
  if (args.has("--listen")) return arccollect::RunListenCommand(argc, argv);
  Options options;
  std::string dataDir;
  std::vector<collector::Node> nodes;
  try {
    options = ReadOptions(args);
    dataDir = platform::ResolveDataDir(options.dataDir);
    // --status reads only the database, so no directory is loaded and its absence is no error.
    if (!options.status) nodes = ChosenNodes(options, dataDir);
  } catch (const app::UsageError& e) {
    return app::ReportUsage(kProgram, e.what());
  }
  const std::string url = store::DatabaseUrl(options.db, dataDir);
  std::unique_ptr<store::Store> db;
  try {
    // --status creates no folders, removes no files and opens the database read-only, so a missing
    // database is not created.
    if (!options.status) {
      platform::EnsureExportFolders(dataDir);
      collector::RemoveAbandonedReportFiles(dataDir, NumbersOf(nodes));
      if (!options.traceDir.empty()) std::filesystem::create_directories(options.traceDir);
    }
    db = store::OpenStore(url, options.status ? store::Access::ReadOnly : store::Access::ReadWrite);
    // --status returns before checkWritable, which only a run that stores readings needs.
    if (options.status) return PrintStatus(*db, options.only);
    db->checkWritable();
  } catch (const std::exception& e) {
    app::Say(kProgram, e.what());
    return app::kExitUsage;
  }
  return Collect(argc, argv, options, dataDir, std::move(nodes), std::move(db));
}
