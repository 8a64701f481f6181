#pragma once
// End-to-end helpers: the simulator program on its pseudo-terminal, and the programs run as
// an operator's script would run them.
#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e {

// AddressSanitizer holds freed memory back (up to 256 MiB) before it reuses it: a sanitized
// program is allowed that much more memory than a bound made for the normal build.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TM_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TM_ADDRESS_SANITIZER)
constexpr long kSanitizerHeldKb = 256 * 1024;
#else
constexpr long kSanitizerHeldKb = 0;
#endif

std::string BinPath(const std::string& program);

// tm517sim with the given options, ended by SIGTERM when the object goes.
class SimProcess {
 public:
  // `errFile`: where its standard error goes (its notes: speeds, counters); else inherited.
  explicit SimProcess(std::vector<std::string> args, const std::string& errFile = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // SIGTERM, then the exit status (-1 if it did not end within 5 s).
  int stop();
  // Processor time used so far, in clock ticks.
  long cpuTicks() const;
  const std::string& path() const { return path_; }  // the pseudo-terminal

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string path_;
};

struct Outcome {
  int exitCode = -1;  // 128 + signal when killed; -1 when it did not end in time
  int killedBy = 0;   // the signal that killed it; 0 when it ended by itself
  std::string out, err;
  double cpuSeconds = 0;  // user + system time of the program
  long maxRssKb = 0;      // its largest resident size
};

// How a program is started beyond its arguments.
struct Launch {
  long fileSizeLimit = -1;  // the program's RLIMIT_FSIZE in bytes; -1: as the test's
  int user = -1;            // a test run as root runs the program as this user; -1: as itself
  enum class Output {
    Collected,   // read by the test into Outcome::out
    Full,        // /dev/full: every write fails with ENOSPC
    ClosedPipe,  // a pipe whose reading end is closed: every write fails with EPIPE
  } output = Output::Collected;
  // A program that runs it, with its options: {"runuser", "-u", USER, "--"} (the test runs as
  // root), {"faketime", "-f", "+3600s"}; empty: started directly.
  std::vector<std::string> runner;
};

// A program of build/bin running with its output collected; killed if still running when the
// object goes.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, Launch launch = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void signal(int sig);
  // Collects the output until the program ends (at most timeoutMs) and reaps it.
  Outcome wait(int timeoutMs = 60000);
  // What standard output and standard error have carried so far, waiting up to timeoutMs for
  // `text` to appear in either; true if it did.
  bool waitFor(const std::string& text, int timeoutMs);

 private:
  bool collect(int timeoutMs);  // one round of reading; false when both pipes are closed
  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};  // standard output, standard error
  Outcome outcome_;
};

// Runs a program of build/bin with the arguments and waits for it (at most timeoutMs).
Outcome Run(const std::string& program, const std::vector<std::string>& args,
            int timeoutMs = 60000, Launch launch = {});

// The bytes of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// A fresh, empty folder under the temporary folder; ends in "/".
std::string TempDir(const std::string& name);

// A TCP port of the loopback address that nothing listens on just now.
int FreePort();

// ser2net in front of a pseudo-terminal, on two loopback ports: raw TCP and RFC 2217. Its
// configuration and log are in a temporary folder; it is killed when the object goes.
// A port found free may be taken before ser2net binds it, by anything else on the machine:
// ser2net then says so in its log and runs on without it. Such a start is ended and tried
// again on fresh ports; running() is false only when every try failed.
class Ser2net {
 public:
  explicit Ser2net(const std::string& terminal);
  ~Ser2net();
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  bool running() const { return pid_ > 0; }
  std::string tcpPort() const { return "tcp:127.0.0.1:" + std::to_string(rawPort_); }
  std::string rfc2217Port() const { return "rfc2217:127.0.0.1:" + std::to_string(rfcPort_); }
  // Ends the server at once, as a crash or a pulled cable would.
  void kill();

 private:
  static constexpr int kStartTries = 5;
  static constexpr int kStartBoundMs = 20000;  // a loaded machine takes seconds to start it
  // One start on fresh ports: true once ser2net itself takes connections on both.
  bool start(const std::string& terminal);

  pid_t pid_ = -1;
  int rawPort_ = 0, rfcPort_ = 0;
  std::string dir_;
};

}  // namespace e2e
