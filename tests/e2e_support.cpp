/*
 * Starts and stops the programs that end-to-end tests drive, and gathers what they leave behind.
 * SimProcess spawns the simulator with its standard output on a pipe and keeps the first line as
 * the pseudo-terminal's path. Child forks and executes a build program with both output streams on
 * pipes. collect drains those pipes in rounds, and waitFor and wait repeat it until a text shows,
 * both pipes close or a deadline passes. wait then reaps the program into an Outcome. Ser2net
 * writes a configuration into its own temporary folder, starts ser2net and probes its two loopback
 * ports until they answer.
 */
#include "e2e_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace e2e {
namespace {

// The pointers point into the strings of args, so args must outlive the result and stay unchanged.
// The trailing nullptr ends the list as exec requires.
std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

long long NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// Uses the shell's convention: a normal exit gives its code, and a death by signal gives 128 plus
// the signal, so SIGTERM (15) gives 143.
int Status(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

// Makes one blocking connect to the loopback port. It returns true only if something is listening
// and accepts.
bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

std::string BinPath(const std::string& program) { return std::string(TM_BIN_DIR) + "/" + program; }

// The program's path is prepended as argv[0]. Standard error goes to errFile, truncated, or is
// inherited when errFile is empty. If pipe or spawn fails, pid_ stays -1, so path_ stays empty and
// stop returns -1.
SimProcess::SimProcess(std::vector<std::string> args, const std::string& errFile) {
  args.insert(args.begin(), BinPath("tm517sim"));
  auto argv = Argv(args);
  int out[2];
  if (pipe(out) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  if (!errFile.empty())
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its copy of the write end so that reads see end of file once the simulator
  // exits.
  close(out[1]);
  out_ = out[0];
  // The first line is the pseudo-terminal's path.
  pollfd p{out_, POLLIN, 0};
  char c;
  while (pid_ > 0 && poll(&p, 1, 5000) == 1 && read(out_, &c, 1) == 1 && c != '\n') path_ += c;
}

SimProcess::~SimProcess() {
  stop();
  if (out_ >= 0) close(out_);
}

// Polls every 10 ms, 500 times (about 5 s), before SIGKILL. status_ is kept, so later calls return
// the same value without signalling again.
int SimProcess::stop() {
  if (pid_ <= 0) return status_;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = 0;
      return status_ = Status(st);
    }
    usleep(10000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = 0;
  return status_ = -1;
}

long SimProcess::cpuTicks() const {
  std::ifstream f("/proc/" + std::to_string(pid_) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces, so parsing starts after the last ')' and its
  // space. The loop counts from field 3, and fields 14 and 15 are utime and stime.
  std::istringstream in(s.substr(s.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

Child::Child(const std::string& program, const std::vector<std::string>& args, Launch launch) {
  std::vector<std::string> all = args;
  all.insert(all.begin(), BinPath(program));
  // The runner goes first, so {"faketime", "-f", "+3600s"} gives faketime -f +3600s <bin>/program
  // args.
  all.insert(all.begin(), launch.runner.begin(), launch.runner.end());
  auto argv = Argv(all);
  int out[2], err[2];
  // O_CLOEXEC keeps the pipe ends out of any other child. In this child, dup2 clears the flag on
  // standard output and standard error, so those two survive exec.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return;
  }
  const int full = launch.output == Launch::Output::Full
                       ? open("/dev/full", O_WRONLY | O_CLOEXEC)
                       : -1;
  if (launch.output == Launch::Output::ClosedPipe) {
    // With the reading end closed before fork, the program's writes fail with EPIPE or raise
    // SIGPIPE.
    close(out[0]);  // nobody will ever read standard output
    out[0] = -1;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // Only calls that are safe between fork and exec.
    if (launch.fileSizeLimit >= 0) {
      const rlimit limit{static_cast<rlim_t>(launch.fileSizeLimit),
                         static_cast<rlim_t>(launch.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (launch.user >= 0 && geteuid() == 0) {
      // Supplementary groups are dropped, and setgid runs before setuid, because after giving up
      // root the group could no longer be changed. Exit code 126 (switch failed) stays distinct
      // from 127 (exec failed).
      setgroups(0, nullptr);
      if (setgid(static_cast<gid_t>(launch.user)) != 0 || setuid(static_cast<uid_t>(launch.user)) != 0)
        _exit(126);
    }
    dup2(full >= 0 ? full : out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  // Closing the write ends here lets the parent's reads see end of file once the program exits.
  if (full >= 0) close(full);
  close(out[1]);
  close(err[1]);
  fds_[0] = out[0];
  fds_[1] = err[0];
}

Child::~Child() {
  for (int fd : fds_)
    if (fd >= 0) close(fd);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    // Killing and then reaping leaves no zombie behind when a test ends before wait.
    waitpid(pid_, nullptr, 0);
  }
}

void Child::signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

bool Child::collect(int timeoutMs) {
  pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
  if (fds_[0] < 0 && fds_[1] < 0) return false;
  // A time-out or a poll error still returns true, so the caller's deadline decides when to stop.
  // poll skips pipes already marked -1.
  if (poll(p, 2, timeoutMs) <= 0) return true;
  std::string* sinks[2] = {&outcome_.out, &outcome_.err};
  for (int i = 0; i < 2; ++i) {
    if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[4096];
    // Reads at most 4096 bytes per stream each round. End of file or an error closes that stream.
    const ssize_t n = read(p[i].fd, buf, sizeof buf);
    if (n > 0) {
      sinks[i]->append(buf, static_cast<std::size_t>(n));
    } else {
      close(fds_[i]);
      fds_[i] = -1;
    }
  }
  return true;
}

bool Child::waitFor(const std::string& text, int timeoutMs) {
  const long long deadline = NowMs() + timeoutMs;
  const auto seen = [&] {
    return outcome_.out.find(text) != std::string::npos ||
           outcome_.err.find(text) != std::string::npos;
  };
  // Works in 100 ms rounds, and returns at once if the text is already there. It stops when the
  // text shows, the deadline passes or both pipes are closed.
  while (!seen() && NowMs() < deadline && collect(100)) {
  }
  return seen();
}

Outcome Child::wait(int timeoutMs) {
  const long long deadline = NowMs() + timeoutMs;
  while (NowMs() < deadline && collect(100)) {
  }
  if (pid_ <= 0) return outcome_;
  int st = 0;
  rusage usage{};
  const bool open = fds_[0] >= 0 || fds_[1] >= 0;
  // Output still open at the deadline means the program is killed. A program that has not ended is
  // also killed (the wait blocks only while time remains). In both cases exitCode keeps -1.
  if (open || wait4(pid_, &st, NowMs() < deadline ? 0 : WNOHANG, &usage) != pid_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return outcome_;
  }
  pid_ = -1;
  outcome_.exitCode = Status(st);
  outcome_.killedBy = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  // Example: 1 s 500000 µs user plus 0 s 250000 µs system gives 1.75.
  outcome_.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  outcome_.maxRssKb = usage.ru_maxrss;
  return outcome_;
}

Outcome Run(const std::string& program, const std::vector<std::string>& args, int timeoutMs,
            Launch launch) {
  // wait sets pid_ to -1, so the temporary's destructor has nothing to kill.
  return Child(program, args, launch).wait(timeoutMs);
}

std::string TempDir(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() /
                   (name + "_" + std::to_string(getpid()) + "_" + std::to_string(NowMs()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string() + "/";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  // Binding port 0 lets the kernel choose an unused port. The socket is closed before returning,
  // so the port is only free at that moment.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  close(fd);
  return ntohs(a.sin_port);
}

Ser2net::Ser2net(const std::string& terminal) : dir_(TempDir("ser2net")) {
  // Makes up to kStartTries (5) starts. If every one fails, pid_ stays -1 and running() is false.
  for (int i = 0; i < kStartTries; ++i)
    if (start(terminal)) return;
}

bool Ser2net::start(const std::string& terminal) {
  rawPort_ = FreePort();
  rfcPort_ = FreePort();
  const std::string log = dir_ + "ser2net.log";
  // Removes the previous try's log, so its refusal message cannot fail this try.
  std::filesystem::remove(log);
  const std::string connector = "  connector: serialdev," + terminal + ",115200n81,local\n";
  // A new client takes the port from the one before; what the terminal gives goes out at once
  // (by default ser2net waits a few character times for more, some 4 ms a reply).
  const std::string options = "  options:\n    kickolduser: true\n    chardelay: false\n";
  std::ofstream(dir_ + "ser2net.yaml")
      << "connection: &raw\n  accepter: tcp,127.0.0.1," << rawPort_ << "\n" << connector
      << options << "connection: &rfc2217\n  accepter: telnet(rfc2217),tcp,127.0.0.1,"
      << rfcPort_ << "\n" << connector << options;
  std::vector<std::string> args = {"/usr/sbin/ser2net", "-n", "-d", "-c", dir_ + "ser2net.yaml"};
  auto argv = Argv(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {STDOUT_FILENO, STDERR_FILENO})
    posix_spawn_file_actions_addopen(&actions, fd, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // ser2net logs a port it could not take as it starts its ports, so once both take a
  // connection (it opens the terminal only for a client) its log tells whether they are its.
  const auto refused = [&log] {
    return ReadFile(log).find("Unable to startup") != std::string::npos;
  };
  const long long deadline = NowMs() + kStartBoundMs;
  // Checks every 10 ms for up to kStartBoundMs (20 s). If ser2net exits, this try fails without a
  // kill.
  while (pid_ > 0 && NowMs() < deadline) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (refused()) break;
    if (Accepts(rawPort_) && Accepts(rfcPort_)) {
      // The log is read again after both ports accept, because a refusal may be logged after the
      // first check.
      if (!refused()) return true;
      break;
    }
    usleep(10000);
  }
  kill();
  return false;
}

Ser2net::~Ser2net() {
  kill();
  std::filesystem::remove_all(dir_);
}

void Ser2net::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace e2e
