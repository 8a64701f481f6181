/*
 * Starts a throwaway PostgreSQL cluster for tests. It takes the server programs from the last
 * version folder found, makes "data" and "run" folders inside a fresh temporary folder, runs
 * initdb, then starts the server with pg_ctl on a socket in "run". Every server program goes
 * through RunTool, which prefixes runuser under root and appends all output to a log that failures
 * quote. The folders must be handed to the service user before initdb runs. running_ lets stop be
 * called again and by the destructor, and newDatabase creates numbered databases through the
 * default one.
 */
#include "pg_server.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

// Passed to posix_spawnp, so the server programs inherit the test's environment, including the
// PATH used to find runuser.
extern char** environ;

namespace pgtest {
namespace {

namespace fs = std::filesystem;

// The socket's name is .s.PGSQL.<port> in the folder; no port is opened.
constexpr const char* kPort = "5432";
// Under root this user owns the cluster; initdb also makes it the database superuser, and every
// URL connects as it.
constexpr const char* kServiceUser = "postgres";

// Keeps each version folder that has bin/initdb and takes the last in path sort order; with only
// 15 and 16 installed that is 16. The error_code turns a missing /usr/lib/postgresql into an empty
// list and the throw below.
std::string FindBinDir() {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec))
    if (fs::exists(entry.path() / "bin" / "initdb")) found.push_back(entry.path() / "bin");
  if (found.empty())
    throw std::runtime_error("PostgreSQL: initdb not found under /usr/lib/postgresql/*/bin "
                             "(scripts/setup installs the package postgresql)");
  std::sort(found.begin(), found.end());
  return found.back().string() + "/";
}

bool AsRoot() { return geteuid() == 0; }

// Runs a server program (as the service user under root); its output goes to `log`.
int RunTool(std::vector<std::string> args, const std::string& log) {
  if (AsRoot()) args.insert(args.begin(), {"runuser", "-u", kServiceUser, "--"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // posix_spawnp needs the argument list closed by a null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The log is opened in append mode, so several runs can share one log file; standard error is
  // then pointed at the same file.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn and a program ended by a signal both give -1, so callers treat any nonzero
  // result as failure.
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Hands a folder to the service user, so that the server may write in it.
void GiveToServiceUser(const std::string& path) {
  // Without root the running user already owns the folder and nothing needs handing over.
  if (!AsRoot()) return;
  const passwd* user = getpwnam(kServiceUser);
  if (!user || chown(path.c_str(), user->pw_uid, user->pw_gid) != 0)
    throw std::runtime_error("PostgreSQL: cannot give " + path + " to the user " + kServiceUser);
}

}  // namespace

PgServer::PgServer() : binDir_(FindBinDir()) {
  std::string pattern = (fs::temp_directory_path() / "tm517-pg-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("PostgreSQL: no temporary folder");
  folder_ = pattern + "/";
  // The server's user must be able to pass through the folder to its own.
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::create_directory(folder_ + "data");
  fs::create_directory(folder_ + "run");
  GiveToServiceUser(folder_ + "data");
  GiveToServiceUser(folder_ + "run");
  const std::string log = folder_ + "run/initdb.log";
  if (RunTool({binDir_ + "initdb", "-D", folder_ + "data", "-A", "trust", "-U", kServiceUser,
               "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"},
              log) != 0)
    throw std::runtime_error("PostgreSQL: initdb failed:\n" + ReadFile(log));
  start();
}

PgServer::~PgServer() {
  stop();
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

void PgServer::start() {
  const std::string log = folder_ + "run/server.log";
  // listen_addresses='' opens no TCP port, and -k puts the socket in the "run" folder that url
  // names as host.
  const std::string options = "-c listen_addresses='' -k " + folder_ + "run -p " + kPort +
                              " -c fsync=off -c full_page_writes=off";
  // -w with -t 30 makes pg_ctl wait up to 30 seconds for the server to accept connections before
  // it returns.
  if (RunTool({binDir_ + "pg_ctl", "-D", folder_ + "data", "-o", options, "-l", log, "-w",
               "-t", "30", "start"},
              folder_ + "run/pg_ctl.log") != 0)
    throw std::runtime_error("PostgreSQL: the server did not start:\n" +
                             ReadFile(folder_ + "run/pg_ctl.log") + ReadFile(log));
  // Set only after a successful start, so stop never runs pg_ctl for a server that did not come
  // up.
  running_ = true;
}

void PgServer::stop() {
  if (!running_) return;
  // Immediate mode ends the server without a clean shutdown; a failed stop is ignored and the
  // server still counts as stopped.
  RunTool({binDir_ + "pg_ctl", "-D", folder_ + "data", "-m", "immediate", "-w", "stop"},
          folder_ + "run/pg_ctl.log");
  running_ = false;
}

std::string PgServer::url(const std::string& database) const {
  return "postgresql://" + std::string(kServiceUser) + "@/" + database + "?host=" + folder_ +
         "run&port=" + kPort;
}

std::string PgServer::newDatabase() {
  // The counter gives test1, test2 and so on, so names are never reused within one server.
  const std::string name = "test" + std::to_string(++databases_);
  // Connects to the "postgres" database; the unique_ptr deleters release the connection and the
  // result on every path, throws included.
  const std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(url().c_str()), PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK)
    throw std::runtime_error("PostgreSQL: " + std::string(PQerrorMessage(conn.get())));
  const std::unique_ptr<PGresult, decltype(&PQclear)> result(
      PQexec(conn.get(), ("CREATE DATABASE " + name).c_str()), PQclear);
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK)
    throw std::runtime_error("PostgreSQL: " + std::string(PQerrorMessage(conn.get())));
  return url(name);
}

PgServer& SharedPgServer() {
  // A function-local static is built on the first call and destroyed at program exit, which stops
  // the server and removes its folder.
  static PgServer server;
  return server;
}

}  // namespace pgtest
