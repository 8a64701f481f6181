/*
 * Runs arccollect's --listen mode. ReadListenOptions turns the arguments into ListenOptions, and
 * the directory has to give at least one node with an identification. RunListenCommand then
 * prepares the export folders, the trace folder and a writable database before Listen starts the
 * Qt loop. In Listen the listener adopts the sockets systemd hands over and binds each --listen
 * address, and each call line it reports is printed with the peer. A termination signal stops the
 * listener once, and its onStopped callback ends the loop with an exit status chosen by that first
 * signal.
 */
#include "apps/arccollect/listen_command.h"

#include <sys/resource.h>
#include <systemd/sd-daemon.h>

#include <QCoreApplication>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>

#include "apps/arccollect/directory_file.h"
#include "apps/common/headless.h"
#include "apps/common/termination.h"
#include "collector/listener.h"
#include "collector/nodes.h"
#include "collector/reports.h"
#include "platform/data_dir.h"
#include "platform/errors.h"
#include "platform/qt/epoll_dispatcher.h"
#include "platform/qt/qt_loop.h"
#include "store/store.h"
#include "store/store_runner.h"

namespace arccollect {

const char* const kListenForm = "--listen [АДРЕС:]ПОРТ [ПАРАМЕТР]...";

namespace {

constexpr const char* kProgram = "arccollect";
// Only the options that --listen alone takes. IsListenOption uses this list so the collection
// parser can name the right mode; --first-days, --sync-clock and --trace are left out because the
// collection run takes them too.
constexpr const char* kListenOptions[] = {"--id-wait",     "--reread-after",     "--keep-open",
                                          "--close-after-read", "--max-pending", "--allow",
                                          "--timeout"};

// The --listen value that stands for the sockets systemd hands over (arccollect-listen.socket).
constexpr const char* kHandedSockets = "systemd";

// handedSockets is set by "--listen systemd", and every other --listen value goes to addresses.
struct ListenOptions {
  std::vector<std::string> addresses;
  bool handedSockets = false;
  std::string dataDir, nodesFile, db;
  collector::ListenSettings settings;
};

ListenOptions ReadListenOptions(app::Args& args) {
  ListenOptions o;
  constexpr long long kDay = 86400;
  // Both flags are recorded first, so giving the two together is rejected after the loop whatever
  // their order.
  bool keep = false, close = false;
  while (!args.done()) {
    const std::string option = args.next();
    // Reads the option's value and checks it lies in [least, most]; option is captured by
    // reference so the error names the option being read.
    const auto number = [&](long long least, long long most) {
      return app::WholeNumberOption(option, args.value(option), least, most);
    };
    if (option == "--listen") {
      const std::string address = args.value(option);
      if (address == kHandedSockets) o.handedSockets = true;
      else o.addresses.push_back(address);
    }
    else if (option == "--data-dir") o.dataDir = args.value(option);
    else if (option == "--nodes") o.nodesFile = args.value(option);
    else if (option == "--db") o.db = args.value(option);
    else if (option == "--id-wait") o.settings.idWaitMs = number(1, 3600) * 1000;
    else if (option == "--reread-after") o.settings.rereadAfterMs = number(0, 8760) * 3600000;
    else if (option == "--keep-open") keep = true;
    else if (option == "--close-after-read") close = true;
    else if (option == "--max-pending") o.settings.maxPending = static_cast<int>(number(1, 100000));
    else if (option == "--allow") {
      // The value is stored before it is checked, but a bad network ends the whole parse with a
      // usage error.
      o.settings.allow.push_back(args.value(option));
      try {
        collector::CheckNetworkText(o.settings.allow.back());
      } catch (const platform::ConversionError& e) {
        throw app::UsageError(e.what());
      }
    } else if (option == "--first-days")
      o.settings.call.firstDays = static_cast<int>(number(1, 124));
    else if (option == "--sync-clock")
      o.settings.call.syncClockSeconds = static_cast<int>(number(0, kDay));
    else if (option == "--timeout") o.settings.call.timeoutMs = app::TimeoutMs(args.value(option));
    else if (option == "--trace") o.settings.traceDir = args.value(option);
    else throw app::UsageError("параметр " + option + " не задаётся с --listen");
  }
  if (keep && close) throw app::UsageError("--keep-open и --close-after-read вместе не задаются");
  // Keeping the connection open is the default; only --close-after-read clears it, and --keep-open
  // matters only to the conflict check above.
  o.settings.keepOpen = !close;
  // An empty dataDir otherwise means "resolve the default", so an explicit empty --data-dir has to
  // be caught here.
  if (o.dataDir.empty() && args.has("--data-dir"))
    throw app::UsageError("--data-dir: пустая папка данных");
  return o;
}

// Calls are matched to nodes by their id_N identification, so a directory in which no node has one
// could never match a call.
std::vector<collector::Node> CallingNodes(const std::string& file) {
  const std::vector<collector::Node> nodes = DirectoryFileNodes(file);
  if (std::none_of(nodes.begin(), nodes.end(), [](const auto& n) { return !n.id.empty(); }))
    throw app::UsageError(file + ": ни у одного узла нет идентификации модема (id_N)");
  return nodes;
}

// Thousands of modems hold as many descriptors: the soft limit goes up to the hard one.
void AllowManyConnections() {
  rlimit limit{};
  // If the limits cannot be read, nothing is changed; raising the soft limit up to the hard one
  // needs no privilege.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// The call line as the collection run prints it, followed by a tab and the peer the modem called
// from.
void PrintCall(const collector::CallLine& line, const std::string& peer) {
  std::cout << collector::CallLineText(line) << '\t' << peer << std::endl;
}

int Listen(int& argc, char** argv, const ListenOptions& o, std::vector<collector::Node> nodes,
           std::unique_ptr<store::Store> db) {
  // Set before the application object is constructed, so the main thread's event loop runs on the
  // epoll dispatcher.
  QCoreApplication::setEventDispatcher(new platform::EpollDispatcher);  // thousands of sockets
  QCoreApplication application(argc, argv);
  platform::QtLoop loop;
  // The database runs on its own worker. stores is declared before listener, so it outlives the
  // listener during destruction.
  const auto stores = store::RunOnWorker(loop, std::move(db));
  collector::Listener listener(loop, *stores, std::move(nodes), o.settings);
  try {
    // The argument 1 makes sd_listen_fds clear the LISTEN_* environment variables. It returns the
    // number of handed descriptors, which begin at SD_LISTEN_FDS_START, or a negative value on
    // error.
    const int handed = sd_listen_fds(1);
    for (int i = 0; i < handed; ++i) listener.adopt(SD_LISTEN_FDS_START + i);
    for (const std::string& address : o.addresses) listener.listen(address);
    // Handed sockets are adopted even without "--listen systemd"; asking for them when none came
    // is the error.
    if (handed <= 0 && o.handedSockets)
      throw app::UsageError("--listen systemd: systemd не передал сокет");
  } catch (const std::exception& e) {
    // A port that cannot be bound, like any other failure in setting up, is reported as a usage
    // error.
    return app::ReportUsage(kProgram, e.what());
  }
  listener.onCall = PrintCall;
  listener.onMessage = [](const std::string& message) { app::Say(kProgram, message); };
  std::optional<int> endingSignal;
  listener.onStopped = [&] {
    // SIGTERM is a service's normal stop and exits 0; any other ending signal gets its own signal
    // exit status.
    loop.quit(endingSignal == SIGTERM ? app::kExitOk : app::ExitStatusOfSignal(*endingSignal));
  };
  app::TerminationSignals ending(loop, [&](int signal) {
    // Only the first signal counts: later ones during the shutdown neither change the exit status
    // nor call stop again.
    if (endingSignal) return;
    endingSignal = signal;
    // systemd is told the service is stopping before the listener starts closing its connections.
    sd_notify(0, "STOPPING=1");
    listener.stop();
  });
  // Readiness is sent only after every socket is bound and every callback is set.
  sd_notify(0, "READY=1");
  return QCoreApplication::exec();
}

}  // namespace

app::HelpSection ListenHelp() {
  return {"Приём звонков модемов (--listen)",
          {{"--listen [АДРЕС:]ПОРТ",
            "ждать модемы GPRS/LTE, которые подключаются сами (можно\n"
            "несколько раз; порт можно делить с другими arccollect;\n"
            "systemd - сокеты, переданные systemd); первая строка\n"
            "модема - его идентификация (id_N справочника), затем\n"
            "узел опрашивается по этому соединению; строка на\n"
            "чтение с седьмым полем - адресом модема. Работает до\n"
            "SIGTERM (выход 0: обычная остановка службы) или SIGINT;\n"
            "начатое чтение тогда не сохраняется"},
           {"--id-wait СЕК", "ожидание идентификации (10)"},
           {"--reread-after ЧАСОВ", "не читать узел, прочитанный успешно за эти часы (12);\n"
                                    "открытое соединение читается снова по их истечении"},
           {"--keep-open", "после чтения держать соединение (по умолчанию)"},
           {"--close-after-read", "после чтения закрыть соединение"},
           {"--max-pending N", "соединений, ждущих идентификации, не больше (256);\n"
                               "с одного адреса - не больше 8"},
           {"--allow СЕТЬ", "принимать только из этих сетей (10.0.0.0/8; можно\n"
                            "несколько раз)"},
           {"--timeout МС", "порог таймаута ответа прибора по соединению, мс (2592)"}}};
}

bool IsListenOption(const std::string& option) {
  return std::find(std::begin(kListenOptions), std::end(kListenOptions), option) !=
         std::end(kListenOptions);
}

// The order matters: usage errors from the options or the directory come first, then the folders,
// the trace folder and the database. Each failure of the second group is printed and exits
// kExitUsage, and the loop starts only once all of them have succeeded.
int RunListenCommand(int argc, char** argv) {
  app::Args args(argc, argv);
  ListenOptions options;
  std::string dataDir;
  std::vector<collector::Node> nodes;
  try {
    options = ReadListenOptions(args);
    dataDir = platform::ResolveDataDir(options.dataDir);
    options.settings.dataDir = dataDir;
    // Without --nodes, the directory file is read from the resolved data folder.
    nodes = CallingNodes(options.nodesFile.empty() ? dataDir + gsm::kNodeDirectoryFile
                                                   : options.nodesFile);
  } catch (const app::UsageError& e) {
    return app::ReportUsage(kProgram, e.what());
  }
  std::unique_ptr<store::Store> db;
  try {
    platform::EnsureExportFolders(dataDir);
    std::vector<int> numbers;
    for (const auto& node : nodes) numbers.push_back(node.number);
    // Report files of node numbers outside the directory are cleared before any call can write new
    // ones.
    collector::RemoveAbandonedReportFiles(dataDir, numbers);
    if (!options.settings.traceDir.empty())
      std::filesystem::create_directories(options.settings.traceDir);
    db = store::OpenStore(store::DatabaseUrl(options.db, dataDir), store::Access::ReadWrite);
    db->checkWritable();
  } catch (const std::exception& e) {
    app::Say(kProgram, e.what());
    return app::kExitUsage;
  }
  // The file limit is raised before any socket is opened, since each connected modem holds a
  // descriptor.
  AllowManyConnections();
  return Listen(argc, argv, options, std::move(nodes), std::move(db));
}

}  // namespace arccollect
