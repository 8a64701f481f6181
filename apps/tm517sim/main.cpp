// tm517sim: the simulated meter on a pseudo-terminal, and with --listen on a TCP socket too.
// Prints the terminal's path on the first line of standard output and answers there until
// SIGTERM or SIGINT. With --call-in it is instead a modem (or a fleet of them) that connects
// out to a collector's listener with the meter behind it; the first line of standard output is
// then the address called, once the meters are made and the first calls begin.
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
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "apps/common/usage.h"
#include "platform/epoll_loop.h"
#include "platform/errors.h"
#include "platform/system_error.h"
#include "platform/qt/qt_loop.h"
#include "sim/call_in.h"
#include "sim/fleet.h"
#include "sim/memory_file.h"
#include "sim/pty_host.h"
#include "sim/socket_host.h"

namespace {

// Prefix for every message written through app::Say and app::ReportUsage.
constexpr const char* kProgram = "tm517sim";

// The --echo-sometimes row is built from sim::kEchoLeadMs, so the help text follows that constant.
// The last section lists the exit statuses 0, 1 and 2 that main returns.
std::string Help() {
  return app::HelpText(
      kProgram,
      "Имитатор двухканального расходомера TM517 на новом псевдотерминале. Первая\n"
      "строка стандартного вывода - путь псевдотерминала (его открывают как\n"
      "последовательный порт). SIGTERM или SIGINT завершают имитатор, SIGUSR1\n"
      "переключает канал 2 между нормой и отказом.\n",
      {{"Параметры",
        {{"--listen ФОРМА:УЗЕЛ:ПОРТ", "ещё и на сокете TCP: tcp:УЗЕЛ:ПОРТ - байты линии\n"
                                      "как есть, rfc2217:УЗЕЛ:ПОРТ - Telnet с установкой\n"
                                      "параметров линии (можно несколько раз)"},
         {"--modem", "GSM-модем перед прибором (набор номера, +++, ATH)"},
         {"--baud N", "время линии: 10 бит на байт при N бит/с (по умолчанию нет)"},
         {"--latency МС", "задержка ответа, мс (по умолчанию 0)"},
         {"--address N", "отвечать только на адрес N от 0 до 255 (иначе на все)"},
         {"--seed N", "начальное число памяти, показаний и сбоев (по умолчанию 1)"},
         {"--memory-now ВРЕМЯ", "архив кончается в ГГГГ-ММ-ДД или ГГГГ-ММ-ДДTчч:мм\n"
                                "(по умолчанию сейчас)"},
         {"--ch2-fault", "канал 2 в состоянии отказа"},
         {"--memory ФАЙЛ", "взять память прибора из файла"},
         {"--save-memory ФАЙЛ", "записать память прибора в файл при завершении"},
         app::HelpOptionRow()}},
       {"Сбои (P - вероятность от 0 до 1)",
        {{"--drop P", "потерять ответ"},
         {"--corrupt P", "испортить контрольную сумму ответа"},
         {"--partial P", "послать только первые 6 байт ответа"},
         {"--surplus P", "послать после ответа ещё 2 байта"},
         {"--late P", "задержать ответ ещё на --late-ms N мс"},
         {"--late-ms N", "задержка опоздавшего ответа, мс"},
         {"--silent-after N", "после N ответов больше не отвечать"}}},
       {"Эхо, паузы и медленные ответы",
        {{"--adapter-echo", "переходник с эхом: каждый байт запроса возвращается"},
         {"--echo-pieces N", "эхо N кусками (по умолчанию 1 - целиком)"},
         {"--stall-after N", "после N ответов молчать --stall-ms МС, затем ответить\n"
                             "на всё, что пришло за это время"},
         {"--stall-ms МС", "длительность молчания, мс"},
         {"--late-every N", "задерживать каждый N-й ответ на --late-ms"},
         {"--text-late K:МС", "каждый K-й текстовый ответ (показания) на МС мс позже"},
         {"--text-delay МС", "каждый текстовый ответ на МС мс позже; ОТ-ДО - на\n"
                             "случайное число мс от ОТ до ДО"},
         {"--reply-header H", "байты 1-4 ответа: echoed (как в запросе, по умолчанию),\n"
                              "zero (нули), other-address (другой адрес)"},
         {"--echo-sometimes P", "переходник, который возвращает только часть двоичных\n"
                                "запросов: каждый с вероятностью P, за " +
                                    std::to_string(sim::kEchoLeadMs) + " мс до ответа"},
         {"--loopback-after МС", "прибора нет: линия возвращает всё, что ей послано,\n"
                                 "через МС мс после первого байта (раньше - теряет)"},
         {"--reply-address N", "в ответах адрес N, какой бы адрес ни спросили\n"
                               "(второй прибор с неверно заданным адресом)"}}},
       {"Порт, который закрывается (псевдотерминал пропадает, как вынутый переходник USB;\n"
        "затем имитатор завершается)",
        {{"--close-after N", "после N ответов"},
         {"--close-after-ms МС", "через МС миллисекунд после запуска"}}},
       {"Модем",
        {{"--connect-delay МС", "от набора номера до ответа, мс (по умолчанию 0)"},
         {"--dial-reply ТЕКСТ", "ответ на набор (по умолчанию CONNECT 9600)"}}},
       {"Парк приборов (модем и прибор на каждый набранный номер, память по номеру)",
        {{"--fleet N", "до N приборов, дальше NO CARRIER (0 - без предела)"},
         {"--busy СПИСОК", "номера (через запятую), которым отвечать BUSY"},
         {"--no-answer СПИСОК", "номера, на набор которых нет ответа"},
         {"--silent СПИСОК", "номера, где прибор соединяется, но не отвечает"},
         {"--drop-carrier СПИСОК", "номера, где связь рвётся во время чтения"}}},
       {"Модем, который звонит сам (GPRS/LTE в режиме клиента): вместо псевдотерминала\n"
        "соединение с сервером сбора, первая строка - идентификатор, затем линия прибора;\n"
        "первая строка стандартного вывода - адрес сервера, когда начинаются звонки",
        {{"--call-in УЗЕЛ:ПОРТ", "адрес сервера сбора"},
         {"--id ТЕКСТ", "идентификатор модема"},
         {"--keep-alive СЕК ТЕКСТ", "посылать ТЕКСТ каждые СЕК секунд (между ответами)"},
         {"--reconnect СЕК", "соединяться снова через СЕК секунд после разрыва\n"
                             "(по умолчанию не соединяться)"},
         {"--fleet N --id-pattern ТЕКСТ%d", "N модемов сразу, %d - номер от 1 до N; память\n"
                                             "каждого прибора - по его идентификатору"},
         {"--first K", "номера модемов парка - от K (по умолчанию 1)"},
         {"--spread-sources", "модем N парка звонит с адреса 127.1.0.0 + N (сервер\n"
                              "на петле видит столько адресов, сколько модемов)"},
         {"--id-late МС", "послать идентификатор через МС мс после соединения"},
         {"--vanish-after N", "после N байт от сервера один раз пропасть без FIN (не\n"
                              "читать, не отвечать, сокет не закрывать)"},
         {"--reconnect-while-reading", "посреди первого чтения пропасть так же и сразу\n"
                                       "соединиться снова"}}},
       {app::kExitStatusTitle,
        {{"0", "завершён сигналом SIGTERM или SIGINT"},
         {"1", "не удалось подготовить обработку сигналов"},
         {"2", "ошибка в параметрах; псевдотерминал не создан; файл памяти\n"
               "не прочитан или не записан"}}}});
}

// Self-pipe for signals: OnSignal writes into signalPipe[1] and the running loop drains
// signalPipe[0]. Both ends stay -1 until main calls pipe2.
int signalPipe[2] = {-1, -1};

// Only write(2), which is async-signal-safe, runs here. The signal number travels as one byte, and
// errno is restored so the interrupted code does not see a changed value. The write's result is
// ignored: the pipe is non-blocking, so when it is full the byte is lost and the handler does not
// block.
void OnSignal(int sig) {
  const int saved = errno;
  const char c = static_cast<char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
  errno = saved;
}

// Every whole-number option passes through here with its own bounds, for example 0 and 255 for
// --address.
long long Integer(const std::string& option, const std::string& text, long long least,
                  long long most) {
  return app::WholeNumberOption(option, text, least, most);
}

double Probability(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod accepts the text only when it is non-empty and consumed to the end, and the value
  // passes the range test. The negated range test also rejects NaN, because every comparison with
  // NaN is false. So "0.5" passes, while "0.5x", "nan" and "1.5" throw.
  if (text.empty() || *end != '\0' || !(v >= 0 && v <= 1))
    throw app::UsageError(option + ": ожидается вероятность от 0 до 1, а не «" + text + "»");
  return v;
}

// Two whole numbers joined by `separator` ("7:250", "0-260"); a lone number is both when
// `loneIsBoth`.
std::pair<long long, long long> NumberPair(const std::string& option, const std::string& text,
                                           char separator, bool loneIsBoth) {
  // Only the first separator splits the text. "7:250" gives {7, 250}, and with loneIsBoth "300"
  // gives {300, 300}. Each half is bounded to 0..600000.
  const auto cut = text.find(separator);
  if (cut == std::string::npos) {
    if (!loneIsBoth)
      throw app::UsageError(option + ": ожидается N" + separator + "МС, а не «" + text + "»");
    const long long n = Integer(option, text, 0, 600000);
    return {n, n};
  }
  return {Integer(option, text.substr(0, cut), 0, 600000),
          Integer(option, text.substr(cut + 1), 0, 600000)};
}

std::set<std::string> NumberList(const std::string& text) {
  std::set<std::string> numbers;
  std::string number;
  // The appended comma flushes the last number. Empty items are skipped and duplicates collapse in
  // the set, so "12,,12,5" gives {"12", "5"}. Items are compared as strings, so "05" and "5" count
  // as different numbers.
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
  // The fleet options are created on first use, so any one of these options switches the fleet on,
  // with FleetOptions' defaults for the rest.
  const auto fleet = [&options]() -> sim::FleetOptions& {
    if (!options.fleet) options.fleet.emplace();
    return *options.fleet;
  };
  // 0 is accepted; the help text reads it as no limit.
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
  // %n stores the number of characters consumed, and requiring it to equal the text's size rejects
  // trailing characters. "2024-03-05T07:30" matches 5 fields with n = 16. "2024-03-05" matches
  // only 3 fields here, because 'T' is missing, and falls to the short form.
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d%n", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &n) == 5 && n == static_cast<int>(text.size()))
    ;
  else if (t = {}, n = 0;
           std::sscanf(text.c_str(), "%d-%d-%d%n", &t.year, &t.month, &t.day, &n) == 3 &&
           n == static_cast<int>(text.size()))
    t.hour = t.minute = 0;
  else
    t.year = 0;
  // The day is bounded to 1..31 without regard to the month, and the year to 2001..2042.
  if (t.year < 2001 || t.year > 2042 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > 31 || t.hour > 23 || t.minute > 59)
    throw app::UsageError("--memory-now: ожидается ГГГГ-ММ-ДД или ГГГГ-ММ-ДДTчч:мм с 2001 по "
                          "2042 год, а не «" + text + "»");
  return t;
}

sim::FaultOptions::ReplyHeader ReplyHeader(const std::string& text) {
  using H = sim::FaultOptions::ReplyHeader;
  // Matching is exact and case-sensitive.
  if (text == "echoed") return H::Echoed;
  if (text == "zero") return H::Zero;
  if (text == "other-address") return H::OtherAddress;
  throw app::UsageError("--reply-header: ожидается echoed, zero или other-address, а не «" +
                        text + "»");
}

platform::NetworkPort ListenPort(const std::string& text) {
  try {
    // ParseNetworkPort either returns a port, returns nothing (reported below with the generic
    // message), or throws a PortError whose own text becomes the usage error.
    if (auto port = platform::ParseNetworkPort(text)) return *port;
  } catch (const platform::PortError& e) {
    throw app::UsageError(e.what());
  }
  throw app::UsageError("--listen: ожидается tcp:УЗЕЛ:ПОРТ или rfc2217:УЗЕЛ:ПОРТ, а не «" +
                        text + "»");
}

// callIn is present only when some call-in option was seen. fleet collects --id-pattern, --first
// and --spread-sources. listen grows by one port for each --listen.
struct CommandLine {
  sim::SimOptions options;
  std::optional<sim::CallInOptions> callIn;
  sim::CallInFleetOptions fleet;  // with --fleet: its size is options.fleet->meters
  std::string saveFile;
  std::vector<platform::NetworkPort> listen;
  bool help = false;
};

// The call-in modem's options; false when `a` is none of them.
bool TakeCallInOption(const std::string& a, const std::function<std::string()>& value,
                      CommandLine& line) {
  // Like the fleet options, the call-in options are created on first use. So even --id alone makes
  // this a call-in run, and CheckCallIn then demands a host.
  const auto callIn = [&line]() -> sim::CallInOptions& {
    if (!line.callIn) line.callIn.emplace();
    return *line.callIn;
  };
  if (a == "--call-in") {
    const std::string text = value();
    bool parsed = false;
    try {
      // Both a false result and a PortError end in the single message below, which names this
      // option.
      parsed = sim::ParseCallInAddress(text, callIn());
    } catch (const platform::PortError&) {
      // said below, in the terms of this option
    }
    if (!parsed) throw app::UsageError("--call-in: ожидается УЗЕЛ:ПОРТ, а не «" + text + "»");
  } else if (a == "--id") {
    callIn().id = value();
  } else if (a == "--id-pattern") {
    line.fleet.idPattern = value();
  } else if (a == "--first") {
    line.fleet.first = static_cast<int>(Integer(a, value(), 1, 1000000));
  } else if (a == "--keep-alive") {
    // --keep-alive takes two words: the seconds first, then the text. The two value() calls
    // consume them in that order.
    callIn().keepAliveSec = static_cast<int>(Integer(a, value(), 1, 86400));
    callIn().keepAliveText = value();
  } else if (a == "--reconnect") {
    callIn().reconnectSec = static_cast<int>(Integer(a, value(), 0, 86400));
  } else if (a == "--id-late") {
    callIn().idLateMs = static_cast<int>(Integer(a, value(), 0, 86400000));
  } else if (a == "--vanish-after") {
    callIn().vanishAfter = static_cast<long>(Integer(a, value(), 0, 1L << 40));
  } else if (a == "--reconnect-while-reading") {
    callIn().reconnectWhileReading = true;
  } else if (a == "--spread-sources") {
    line.fleet.spreadSources = true;
  } else {
    return false;
  }
  return true;
}

// A call-in command line names its server and one identification, or a fleet's pattern.
void CheckCallIn(const CommandLine& line) {
  // Without --call-in, only --id-pattern is rejected.
  if (!line.callIn) {
    if (!line.fleet.idPattern.empty()) throw app::UsageError("--id-pattern без --call-in");
    return;
  }
  const sim::CallInOptions& c = *line.callIn;
  if (c.host.empty()) throw app::UsageError("не задан адрес сервера: --call-in УЗЕЛ:ПОРТ");
  // options.fleet comes from --fleet. A fleet needs at least one modem and a pattern. The pattern
  // is tried once with number 1, so a pattern IdOf rejects fails here, at parse time, rather than
  // when the modems start.
  if (line.options.fleet) {
    if (line.options.fleet->meters < 1 || line.fleet.idPattern.empty())
      throw app::UsageError("для --call-in с --fleet нужны N от 1 и --id-pattern ТЕКСТ%d");
    try {
      sim::CallInFleet::IdOf(line.fleet.idPattern, 1);
    } catch (const std::invalid_argument& e) {
      throw app::UsageError(std::string("--id-pattern: ") + e.what());
    }
  } else if (c.id.empty()) {
    throw app::UsageError("не задан идентификатор модема: --id ТЕКСТ");
  }
}

// The options; a bad one is a UsageError.
CommandLine ReadCommandLine(int argc, char** argv) {
  CommandLine line;
  const std::vector<std::string> words = app::CommandLineWords(argc, argv);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string a = words[i];
    // value() advances i past the word it returns, so an option's value is never read again as an
    // option. It throws when the option is the last word.
    const auto value = [&]() -> std::string {
      if (i + 1 >= words.size()) throw app::UsageError("у параметра " + a + " нет значения");
      return words[++i];
    };
    if (a == "--help") {
      line.help = true;
      return line;
    } else if (a == "--listen") {
      line.listen.push_back(ListenPort(value()));
    } else if (a == "--modem") {
      line.options.modem = true;
    } else if (a == "--baud") {
      line.options.baud = static_cast<int>(Integer(a, value(), 1, 10000000));
    } else if (a == "--latency") {
      line.options.latencyMs = static_cast<int>(Integer(a, value(), 0, 600000));
    } else if (a == "--address") {
      line.options.address = static_cast<int>(Integer(a, value(), 0, 255));
    } else if (a == "--seed") {
      // The upper bound INT64_MAX keeps the signed value non-negative before the cast to uint64_t.
      line.options.seed = static_cast<std::uint64_t>(Integer(a, value(), 0, INT64_MAX));
    } else if (a == "--memory-now") {
      line.options.memoryNow = Moment(value());
    } else if (a == "--ch2-fault") {
      line.options.channel2Fault = true;
    } else if (a == "--memory") {
      line.options.memoryFile = value();
    } else if (a == "--save-memory") {
      line.saveFile = value();
    } else if (a == "--drop") {
      line.options.faults.dropProbability = Probability(a, value());
    } else if (a == "--corrupt") {
      line.options.faults.corruptProbability = Probability(a, value());
    } else if (a == "--partial") {
      line.options.faults.partialProbability = Probability(a, value());
    } else if (a == "--surplus") {
      line.options.faults.surplusProbability = Probability(a, value());
    } else if (a == "--late") {
      line.options.faults.lateProbability = Probability(a, value());
    } else if (a == "--late-ms") {
      line.options.faults.lateMs = static_cast<int>(Integer(a, value(), 0, 600000));
    } else if (a == "--silent-after") {
      line.options.faults.silentAfter = static_cast<long>(Integer(a, value(), 0, 1L << 40));
    } else if (a == "--adapter-echo") {
      line.options.faults.adapterEcho = true;
    } else if (a == "--echo-pieces") {
      line.options.faults.echoPieces = static_cast<int>(Integer(a, value(), 1, 11));
    } else if (a == "--stall-after") {
      line.options.faults.stallAfter = static_cast<long>(Integer(a, value(), 0, 1L << 40));
    } else if (a == "--stall-ms") {
      line.options.faults.stallMs = static_cast<int>(Integer(a, value(), 0, 600000));
    } else if (a == "--late-every") {
      line.options.faults.lateEvery = static_cast<long>(Integer(a, value(), 1, 1L << 40));
    } else if (a == "--text-late") {
      // The text is K:MS with no lone form. K must be at least 1; MS keeps NumberPair's 0..600000.
      const auto [every, ms] = NumberPair(a, value(), ':', false);
      if (every < 1) throw app::UsageError(a + ": K должно быть не меньше 1");
      line.options.faults.textLateEvery = static_cast<long>(every);
      line.options.faults.textLateMs = static_cast<int>(ms);
    } else if (a == "--text-delay") {
      // "300" gives a fixed 300 ms delay, "0-260" a range from 0 to 260, and "260-0" is rejected.
      const auto [least, most] = NumberPair(a, value(), '-', true);
      if (least > most) throw app::UsageError(a + ": ОТ больше ДО");
      line.options.faults.textDelayMinMs = static_cast<int>(least);
      line.options.faults.textDelayMaxMs = static_cast<int>(most);
    } else if (a == "--reply-header") {
      line.options.faults.replyHeader = ReplyHeader(value());
    } else if (a == "--echo-sometimes") {
      line.options.faults.echoProbability = Probability(a, value());
    } else if (a == "--loopback-after") {
      line.options.faults.loopbackAfterMs = static_cast<int>(Integer(a, value(), 0, 600000));
    } else if (a == "--reply-address") {
      line.options.faults.replyAddress = static_cast<int>(Integer(a, value(), 0, 255));
    } else if (a == "--close-after") {
      line.options.lineLoss.afterReplies = static_cast<long>(Integer(a, value(), 0, 1L << 40));
    } else if (a == "--close-after-ms") {
      line.options.lineLoss.afterMs = static_cast<int>(Integer(a, value(), 0, 86400000));
    } else if (a == "--connect-delay") {
      line.options.modemOptions.connectDelayMs = static_cast<int>(Integer(a, value(), 0, 600000));
    } else if (a == "--dial-reply") {
      line.options.modemOptions.dialReply = value();
    } else if (TakeFleetOption(a, value, line.options)) {
      line.options.modem = true;
    } else if (!TakeCallInOption(a, value, line)) {
      throw app::UsageError("неизвестный параметр «" + a + "»");
    }
  }
  // The cross-option checks wait until every word is read, because options may come in any order.
  CheckCallIn(line);
  return line;
}

// The modem or the fleet that calls in, until SIGTERM or SIGINT. Its loop is epoll's: a fleet
// watches thousands of descriptors.
int RunCallIn(const CommandLine& line) {
  platform::EpollLoop loop;
  // The read end is non-blocking, so the loop drains every pending byte and stops once read
  // returns -1. A SIGUSR1 byte is ignored on this path; any other signal quits with status 0.
  loop.watchReadable(signalPipe[0], [&] {
    char c;
    while (::read(signalPipe[0], &c, 1) == 1)
      if (c != SIGUSR1) loop.quit(0);
  });
  const auto say = [](const std::string& text) { app::Say(kProgram, text); };
  std::unique_ptr<sim::Meter> meter;
  std::unique_ptr<sim::CallInModem> modem;
  std::unique_ptr<sim::CallInFleet> fleet;
  try {
    if (line.options.fleet) {
      // shape copies the pattern, first number and spread flag, and takes its modem count from
      // --fleet. CheckCallIn has already ensured the count is at least 1.
      sim::CallInFleetOptions shape = line.fleet;
      shape.modems = line.options.fleet->meters;
      fleet = std::make_unique<sim::CallInFleet>(loop, shape, *line.callIn, line.options);
      fleet->say = say;
    } else {
      meter = std::make_unique<sim::Meter>(loop, line.options);
      // The memory file is loaded into the single meter before its modem is built around it.
      if (!line.options.memoryFile.empty())
        meter->setMemory(sim::LoadMemoryFile(line.options.memoryFile));
      modem = std::make_unique<sim::CallInModem>(loop, *meter, *line.callIn);
      modem->say = say;
    }
  } catch (const std::exception& e) {
    app::Say(kProgram, e.what());
    return 2;
  }
  // endl flushes the address line. It is printed only once every object exists and just before the
  // first calls start.
  std::cout << line.callIn->host << ":" << line.callIn->port << std::endl;  // callers wait for it
  if (fleet) fleet->start();
  if (modem) modem->start();
  // The exit status is whatever the loop returns; the signal handler above quits with 0.
  return loop.run();
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  try {
    line = ReadCommandLine(argc, argv);
  } catch (const app::UsageError& e) {
    return app::ReportUsage(kProgram, e.what());
  }
  if (line.help) {
    std::cout << Help();
    return 0;
  }
  const sim::SimOptions& options = line.options;
  const std::string& saveFile = line.saveFile;

  // O_NONBLOCK on both ends keeps OnSignal's write from blocking and lets the drain loops stop
  // when the pipe is empty. O_CLOEXEC keeps both descriptors out of any child process.
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    app::Say(kProgram, "не удалось создать канал сигналов: " + platform::SystemErrorText(errno));
    return 1;
  }
  // The handlers are installed before either loop exists. A signal arriving in between leaves its
  // byte in the pipe until the loop watches the read end.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART resumes system calls that the signal interrupted, instead of failing them with
  // EINTR.
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGUSR1}) sigaction(sig, &sa, nullptr);
  // With SIGPIPE ignored, a write to a closed socket or terminal returns an error instead of
  // ending the process.
  signal(SIGPIPE, SIG_IGN);
  // The call-in path runs on its own epoll loop and returns before any Qt application is created.
  if (line.callIn) return RunCallIn(line);

  QCoreApplication app(argc, argv);
  platform::QtLoop loop;

  std::unique_ptr<sim::PtyHost> host;
  std::vector<std::unique_ptr<sim::SocketHost>> sockets;
  // Failing to create the pseudo-terminal or any listener ends with status 2, matching the help's
  // exit table.
  try {
    host = std::make_unique<sim::PtyHost>(loop, options);
    for (const auto& where : line.listen) {
      sockets.push_back(std::make_unique<sim::SocketHost>(loop, *host, where));
      sockets.back()->onSpeedAsked = [](std::uint32_t baud) {
        app::Say(kProgram, "по сети запрошена скорость " + std::to_string(baud));
      };
      app::Say(kProgram, "слушает " + where.text());
    }
  } catch (const std::exception& e) {
    app::Say(kProgram, e.what());
    return 2;
  }
  // Every byte the meter sends on the line is copied to each socket listener as well.
  host->onLineOut = [&sockets](const std::string& bytes) {
    for (auto& s : sockets) s->lineOut(bytes);
  };
  host->onTerminalSpeed = [](int baud) {
    app::Say(kProgram, "скорость терминала " + std::to_string(baud));
  };

  // The host reports the line closing; the help ties this to --close-after and --close-after-ms.
  // The simulator then stops with status 0.
  host->onLineClosed = [&] {
    app::Say(kProgram, host->path() + " закрыт");
    loop.quit(0);
  };

  loop.watchReadable(signalPipe[0], [&] {
    char c;
    while (::read(signalPipe[0], &c, 1) == 1) {
      if (c == SIGUSR1) {
        // Each SIGUSR1 flips channel 2 between normal and fault and reports the new state. Any
        // other signal byte quits with status 0.
        host->meter().setChannel2Fault(!host->meter().channel2Fault());
        app::Say(kProgram, std::string("канал 2: ") +
                               (host->meter().channel2Fault() ? "отказ" : "норма"));
      } else {
        loop.quit(0);
      }
    }
  });

  std::cout << host->path() << std::endl;  // the first line, flushed: callers wait for it
  app::Say(kProgram, (options.fleet ? "парк приборов на " : "прибор на ") + host->path() +
                        (options.modem ? " за модемом" : ""));
  // status is returned at the end unless saving the memory fails.
  const int status = app.exec();

  // The counters are read after the loop ends, so the summary covers the whole run.
  const sim::MeterCounters& c = host->meter().counters();
  app::Say(kProgram, "запросов ASCII " + std::to_string(c.asciiRequests) + ", двоичных " +
                        std::to_string(c.binaryRequests) + ", ответов " +
                        std::to_string(c.replies) + " (потеряно " + std::to_string(c.dropped) +
                        ", опоздало " + std::to_string(c.late) + ", испорчено " +
                        std::to_string(c.corrupted) + ", неполных " + std::to_string(c.partial) +
                        ", с лишними байтами " + std::to_string(c.surplus) +
                        ", без ответа " + std::to_string(c.silenced) + ")");
  if (host->fleet())
    app::Say(kProgram, "вызвано приборов: " + std::to_string(host->fleet()->size()));
  // The memory is saved only after the loop has ended. A failed save returns 2 regardless of the
  // loop's status.
  if (!saveFile.empty()) {
    try {
      sim::SaveMemoryFile(host->meter().memory(), saveFile);
    } catch (const std::exception& e) {
      app::Say(kProgram, e.what());
      return 2;
    }
  }
  return status;
}
