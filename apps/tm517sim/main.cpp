// tm517sim: the simulated meter on a pseudo-terminal, and with --listen on a TCP socket too.
// Prints the terminal's path on the first line of standard output and answers there until
// SIGTERM or SIGINT.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/qt/qt_loop.h"
#include "sim/memory_file.h"
#include "sim/pty_host.h"
#include "sim/socket_host.h"

namespace {

constexpr const char* kUsage = R"(Usage: tm517sim [options]
Plays a two-channel TM517 meter on a new pseudo-terminal. The first line of standard output
is the terminal's path (open it as a serial port); SIGTERM or SIGINT end the simulator,
SIGUSR1 switches channel 2 between fault and normal.

  --listen FORM:HOST:PORT  also serve the meter on a TCP socket: tcp:HOST:PORT for the
                       line's bytes as they are, rfc2217:HOST:PORT for Telnet with the COM
                       port option (may be given more than once)
  --modem              put a GSM modem front before the meter (dial, +++, ATH)
  --baud N             line timing: 10 bits per byte at N baud (default: none)
  --latency MS         reply latency in milliseconds (default 0)
  --address N          answer only address N, 0..255 (default: every address)
  --seed N             seed of the memory, the live values and the faults (default 1)
  --memory-now T       the archive ends at T, "YYYY-MM-DD" or "YYYY-MM-DDThh:mm"
                       (default: now)
  --ch2-fault          channel 2 reports the fault state
  --memory FILE        load the meter's memory from FILE
  --save-memory FILE   save the meter's memory to FILE when ending
Faults (P is a probability 0..1):
  --drop P             drop a reply
  --corrupt P          spoil a reply's checksum
  --partial P          send only the first 6 bytes of a reply
  --surplus P          send 2 bytes more after a reply
  --late P --late-ms N delay a reply by N ms more
  --silent-after N     answer nothing after N replies
Echoes, stalls and slow replies:
  --adapter-echo       an adapter that echoes: every byte sent comes back before the reply
  --echo-pieces N      the echo in N pieces, each written on its own; with --baud each
                       arrives when its last byte has crossed (default 1: whole)
  --stall-after N --stall-ms MS
                       after N replies answer nothing for MS ms, then answer every request
                       received meanwhile, one reply after another
  --late-every N       delay every Nth reply by --late-ms more
  --reply-header H     reply bytes 1-4: echoed (the request's; default), zero (none echoed),
                       other-address (the request's command and position, another address)
A port that closes (the terminal goes away as a pulled USB adapter; the simulator then ends):
  --close-after N      after N replies
  --close-after-ms MS  MS milliseconds after the start
Modem front:
  --connect-delay MS   from dialling to the answer (default 0)
  --dial-reply TEXT    the answer to a dial (default "CONNECT 9600")
Fleet (a modem with a meter per dialled number, its memory seeded from the number):
  --fleet N            up to N meters; a further number gets NO CARRIER (0: no limit)
  --busy LIST          numbers (comma-separated) answered BUSY
  --no-answer LIST     numbers whose dial is never answered
  --silent LIST        numbers that connect to a meter that never replies
  --drop-carrier LIST  numbers whose call loses the carrier during the read
  --help               this text
)";

int signalPipe[2] = {-1, -1};

void OnSignal(int sig) {
  const int saved = errno;
  const char c = static_cast<char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
  errno = saved;
}

[[noreturn]] void Usage(const std::string& message) {
  std::cerr << "tm517sim: " << message << "\n(tm517sim --help lists the options)\n";
  std::exit(2);
}

long long Integer(const std::string& option, const std::string& text, long long lo, long long hi) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE || v < lo || v > hi)
    Usage(option + " takes a whole number from " + std::to_string(lo) + " to " +
          std::to_string(hi) + ", not \"" + text + "\"");
  return v;
}

double Probability(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(v >= 0 && v <= 1))
    Usage(option + " takes a probability from 0 to 1, not \"" + text + "\"");
  return v;
}

std::set<std::string> NumberList(const std::string& text) {
  std::set<std::string> numbers;
  std::string number;
  for (char c : text + ",") {
    if (c != ',') {
      number += c;
    } else if (!number.empty()) {
      numbers.insert(std::exchange(number, {}));
    }
  }
  return numbers;
}

// The fleet's options; false when `a` is none of them.
bool TakeFleetOption(const std::string& a, const std::function<std::string()>& value,
                     sim::SimOptions& options) {
  const auto fleet = [&options]() -> sim::FleetOptions& {
    if (!options.fleet) options.fleet.emplace();
    return *options.fleet;
  };
  if (a == "--fleet") fleet().meters = static_cast<int>(Integer(a, value(), 0, 1000000));
  else if (a == "--busy") fleet().busy = NumberList(value());
  else if (a == "--no-answer") fleet().noAnswer = NumberList(value());
  else if (a == "--silent") fleet().silent = NumberList(value());
  else if (a == "--drop-carrier") fleet().dropping = NumberList(value());
  else return false;
  return true;
}

platform::DateTime Moment(const std::string& text) {
  platform::DateTime t;
  int n = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d%n", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &n) == 5 && n == static_cast<int>(text.size()))
    ;
  else if (t = {}, n = 0;
           std::sscanf(text.c_str(), "%d-%d-%d%n", &t.year, &t.month, &t.day, &n) == 3 &&
           n == static_cast<int>(text.size()))
    t.hour = t.minute = 0;
  else
    Usage("--memory-now takes YYYY-MM-DD or YYYY-MM-DDThh:mm, not \"" + text + "\"");
  if (t.year < 2001 || t.year > 2042 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > 31 || t.hour > 23 || t.minute > 59)
    Usage("--memory-now out of range: \"" + text + "\"");
  return t;
}

sim::FaultOptions::ReplyHeader ReplyHeader(const std::string& text) {
  using H = sim::FaultOptions::ReplyHeader;
  if (text == "echoed") return H::Echoed;
  if (text == "zero") return H::Zero;
  if (text == "other-address") return H::OtherAddress;
  Usage("--reply-header takes echoed, zero or other-address, not \"" + text + "\"");
}

platform::NetworkPort ListenPort(const std::string& text) {
  try {
    if (auto port = platform::ParseNetworkPort(text)) return *port;
  } catch (const platform::PortError& e) {
    Usage(e.what());
  }
  Usage("--listen takes tcp:HOST:PORT or rfc2217:HOST:PORT, not \"" + text + "\"");
}

}  // namespace

int main(int argc, char** argv) {
  sim::SimOptions options;
  std::string saveFile;
  std::vector<platform::NetworkPort> listen;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--listen") {
      listen.push_back(ListenPort(value()));
    } else if (a == "--modem") {
      options.modem = true;
    } else if (a == "--baud") {
      options.baud = static_cast<int>(Integer(a, value(), 1, 10000000));
    } else if (a == "--latency") {
      options.latencyMs = static_cast<int>(Integer(a, value(), 0, 600000));
    } else if (a == "--address") {
      options.address = static_cast<int>(Integer(a, value(), 0, 255));
    } else if (a == "--seed") {
      options.seed = static_cast<std::uint64_t>(Integer(a, value(), 0, INT64_MAX));
    } else if (a == "--memory-now") {
      options.memoryNow = Moment(value());
    } else if (a == "--ch2-fault") {
      options.channel2Fault = true;
    } else if (a == "--memory") {
      options.memoryFile = value();
    } else if (a == "--save-memory") {
      saveFile = value();
    } else if (a == "--drop") {
      options.faults.dropProbability = Probability(a, value());
    } else if (a == "--corrupt") {
      options.faults.corruptProbability = Probability(a, value());
    } else if (a == "--partial") {
      options.faults.partialProbability = Probability(a, value());
    } else if (a == "--surplus") {
      options.faults.surplusProbability = Probability(a, value());
    } else if (a == "--late") {
      options.faults.lateProbability = Probability(a, value());
    } else if (a == "--late-ms") {
      options.faults.lateMs = static_cast<int>(Integer(a, value(), 0, 600000));
    } else if (a == "--silent-after") {
      options.faults.silentAfter = static_cast<long>(Integer(a, value(), 0, 1L << 40));
    } else if (a == "--adapter-echo") {
      options.faults.adapterEcho = true;
    } else if (a == "--echo-pieces") {
      options.faults.echoPieces = static_cast<int>(Integer(a, value(), 1, 11));
    } else if (a == "--stall-after") {
      options.faults.stallAfter = static_cast<long>(Integer(a, value(), 0, 1L << 40));
    } else if (a == "--stall-ms") {
      options.faults.stallMs = static_cast<int>(Integer(a, value(), 0, 600000));
    } else if (a == "--late-every") {
      options.faults.lateEvery = static_cast<long>(Integer(a, value(), 1, 1L << 40));
    } else if (a == "--reply-header") {
      options.faults.replyHeader = ReplyHeader(value());
    } else if (a == "--close-after") {
      options.lineLoss.afterReplies = static_cast<long>(Integer(a, value(), 0, 1L << 40));
    } else if (a == "--close-after-ms") {
      options.lineLoss.afterMs = static_cast<int>(Integer(a, value(), 0, 86400000));
    } else if (a == "--connect-delay") {
      options.modemOptions.connectDelayMs = static_cast<int>(Integer(a, value(), 0, 600000));
    } else if (a == "--dial-reply") {
      options.modemOptions.dialReply = value();
    } else if (TakeFleetOption(a, value, options)) {
      options.modem = true;
    } else {
      Usage("unknown option " + a);
    }
  }

  QCoreApplication app(argc, argv);
  platform::QtLoop loop;

  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("tm517sim: pipe");
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGUSR1}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<sim::PtyHost> host;
  std::vector<std::unique_ptr<sim::SocketHost>> sockets;
  try {
    host = std::make_unique<sim::PtyHost>(loop, options);
    for (const auto& where : listen) {
      sockets.push_back(std::make_unique<sim::SocketHost>(loop, *host, where));
      sockets.back()->onSpeedAsked = [](std::uint32_t baud) {
        std::cerr << "tm517sim: speed " << baud << " asked over the network" << std::endl;
      };
      std::cerr << "tm517sim: listening on " << where.text() << '\n';
    }
  } catch (const std::exception& e) {
    std::cerr << "tm517sim: " << e.what() << '\n';
    return 2;
  }
  host->onLineOut = [&sockets](const std::string& bytes) {
    for (auto& s : sockets) s->lineOut(bytes);
  };
  host->onTerminalSpeed = [](int baud) {
    std::cerr << "tm517sim: terminal speed " << baud << std::endl;
  };

  host->onLineClosed = [&] {
    std::cerr << "tm517sim: " << host->path() << " closed\n";
    loop.quit(0);
  };

  loop.watchReadable(signalPipe[0], [&] {
    char c;
    while (::read(signalPipe[0], &c, 1) == 1) {
      if (c == SIGUSR1) {
        host->meter().setChannel2Fault(!host->meter().channel2Fault());
        std::cerr << "tm517sim: channel 2 " << (host->meter().channel2Fault() ? "fault" : "normal")
                  << '\n';
      } else {
        loop.quit(0);
      }
    }
  });

  std::cout << host->path() << std::endl;  // the first line, flushed: callers wait for it
  std::cerr << "tm517sim: " << (options.fleet ? "fleet" : "meter") << " on " << host->path()
            << (options.modem ? " behind a modem" : "") << '\n';
  const int status = app.exec();

  if (host->fleet()) std::cerr << "tm517sim: " << host->fleet()->size() << " meters called\n";
  const sim::MeterCounters& c = host->meter().counters();
  std::cerr << "tm517sim: " << c.asciiRequests << " ASCII and " << c.binaryRequests
            << " binary requests, " << c.replies << " replies (dropped " << c.dropped
            << ", late " << c.late << ", corrupted " << c.corrupted << ", partial " << c.partial
            << ", surplus " << c.surplus << ", silenced " << c.silenced << ", stalled "
            << c.stalled << "; " << c.echoedBytes << " bytes echoed)\n";
  if (!saveFile.empty()) {
    try {
      sim::SaveMemoryFile(host->meter().memory(), saveFile);
    } catch (const std::exception& e) {
      std::cerr << "tm517sim: " << e.what() << '\n';
      return 2;
    }
  }
  return status;
}
