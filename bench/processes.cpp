/*
 * Runs programs as child processes with stdout and stderr on pipes, collecting their output in
 * text_[0] and text_[1] for the waiting methods to search. Pump reads whichever pipe is ready and
 * closes a pipe at end of file. AwaitLine and AwaitLines pump until a complete line holding some
 * text appears or the deadline passes, and return the Now() time at which it was seen. Finish
 * drains both pipes, kills the child if they are still open at the deadline, and reaps it with
 * wait4 to get its status and processor time. Simulator starts tm517sim, waits for the line naming
 * its device, and Stop reads its final counts from stderr.
 */
#include "bench/processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace bench {
namespace {

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; }

// The pointers point into `texts`, so they stay valid only while `texts` is unchanged. The
// trailing null ends the list, as argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (auto& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// The pipes are close-on-exec. dup2 onto descriptors 1 and 2 clears that flag, so the child keeps
// only those copies. posix_spawn uses argv[0] as the path without searching PATH.
Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<std::string> args = argv, environment = Environment(env);
  auto a = Pointers(args), e = Pointers(environment);
  // Finish measures the wall time from this moment.
  started_ = Now();
  const int failed = posix_spawn(&pid_, a[0], &actions, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write ends so that reads see end of file once the child and its
  // descendants close theirs.
  close(out[1]);
  close(err[1]);
  fd_[0] = out[0];
  fd_[1] = err[0];
  if (failed) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0]);
  }
}

Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : fd_)
    if (fd >= 0) close(fd);
}

// The poll timeout is rounded up by 1 ms so it does not wake just before the deadline. A pipe
// already closed is passed as -1, which poll ignores. Each ready pipe gets one read of at most
// 8192 bytes per call.
void Child::Pump(double until) {
  pollfd p[2] = {{fd_[0], POLLIN, 0}, {fd_[1], POLLIN, 0}};
  const double left = until - Now();
  if (poll(p, 2, left > 0 ? static_cast<int>(left * 1000) + 1 : 0) <= 0) return;
  for (int i = 0; i < 2; ++i) {
    // POLLHUP and POLLERR are included so end of file is read and the pipe gets closed.
    if (fd_[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[8192];
    const ssize_t n = read(fd_[i], buf, sizeof buf);
    if (n > 0) {
      text_[i].append(buf, static_cast<std::size_t>(n));
    } else {
      close(fd_[i]);
      fd_[i] = -1;
    }
  }
}

// Returns the first complete line containing `text`, without its newline. If that line has no
// terminating newline yet, the result is empty, as when `text` is absent.
std::string Child::LineWith(int stream, const std::string& text) const {
  const std::string& s = text_[stream];
  const std::size_t at = s.find(text);
  if (at == std::string::npos) return {};
  const std::size_t end = s.find('\n', at);
  if (end == std::string::npos) return {};
  const std::size_t begin = s.rfind('\n', at);
  const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
  return s.substr(from, end - from);
}

double Child::AwaitLine(int stream, const std::string& text, double timeout) {
  const double until = Now() + timeout;
  while (LineWith(stream, text).empty()) {
    // Fails with -1 once the deadline passes or both pipes are closed, since no more output can
    // arrive.
    if (Now() >= until || (fd_[0] < 0 && fd_[1] < 0)) return -1;
    Pump(until);
  }
  return Now();
}

namespace {

// Whole lines of `s` from `from` on that hold `text`; `from` moves past the last whole line.
std::size_t CountLines(const std::string& s, const std::string& text, std::size_t& from) {
  std::size_t lines = 0;
  // A trailing line with no newline yet is not counted, and `from` stays at its start so it is
  // counted once it is complete.
  for (std::size_t end; (end = s.find('\n', from)) != std::string::npos; from = end + 1)
    if (std::string_view(s).substr(from, end - from).find(text) != std::string_view::npos) ++lines;
  return lines;
}

}  // namespace

std::size_t Child::LinesWith(int stream, const std::string& text) const {
  std::size_t from = 0;
  return CountLines(text_[stream], text, from);
}

double Child::AwaitLines(int stream, const std::string& text, std::size_t count, double timeout) {
  const double until = Now() + timeout;
  std::size_t from = 0, seen = 0;
  // `from` and `seen` persist across rounds, so each line is counted once as text_ grows.
  while ((seen += CountLines(text_[stream], text, from)) < count) {
    if (Now() >= until || (fd_[0] < 0 && fd_[1] < 0)) return -1;
    Pump(until);
  }
  return Now();
}

void Child::Signal(int sig) const {
  // After Finish, pid_ is -1 and this does nothing.
  if (pid_ > 0) kill(pid_, sig);
}

Exit Child::Finish(double timeout) {
  const double until = Now() + timeout;
  while ((fd_[0] >= 0 || fd_[1] >= 0) && Now() < until) Pump(until);
  // Pipes still open at the deadline mean the child is still running, so it is killed to keep
  // wait4 from blocking indefinitely.
  if (fd_[0] >= 0 || fd_[1] >= 0) kill(pid_, SIGKILL);
  int st = 0;
  rusage ru{};
  Exit e;
  // If wait4 fails, the default Exit is returned and pid_ is kept.
  if (wait4(pid_, &st, 0, &ru) != pid_) return e;
  e.wall = Now() - started_;
  pid_ = -1;
  // A death by signal is reported as 128 plus the signal, so SIGKILL gives 137.
  e.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  e.cpu = Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
  return e;
}

Simulator::Simulator(const std::string& program, const std::vector<std::string>& args)
    : child_([&] {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
      }()) {
  // Waits up to 10 s for a stdout line containing "/dev/"; the whole line becomes path_.
  if (child_.AwaitLine(0, "/dev/", 10) < 0)
    throw std::runtime_error("tm517sim did not start: " + child_.output(1));
  path_ = child_.LineWith(0, "/dev/");
}

long Simulator::Stop() {
  child_.Signal(SIGTERM);
  child_.Finish(10);
  // "tm517sim: запросов ASCII A, двоичных B, ответов R (...)"
  long ascii = 0, binary = 0, replies = -1;
  // The counts are read from stderr; replies stays -1 if the line is absent or does not match the
  // format.
  const std::string line = child_.LineWith(1, ", ответов ");
  std::sscanf(line.c_str(), "tm517sim: запросов ASCII %ld, двоичных %ld, ответов %ld", &ascii,
              &binary, &replies);
  return replies;
}

}  // namespace bench
