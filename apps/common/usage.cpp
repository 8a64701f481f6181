/*
 * Builds the text the programs show outside their window: "program: text" messages on standard
 * error, usage errors, option values checked by throwing UsageError, the meter description for a
 * no-answer message, command-line splitting and --help. HelpText lays out each section through
 * Row, which pads every term to kTermWidth columns as counted by Columns.
 */
#include "apps/common/usage.h"

#include <algorithm>
#include <iostream>

#include "platform/errors.h"
#include "platform/network_port.h"
#include "platform/serial.h"

namespace app {
namespace {

// Row pads a term to this width; a longer term puts its meaning on the next line, indented by the
// same width.
constexpr std::size_t kTermWidth = 22;  // the meanings start in one column
constexpr const char* kWindowKeepingOptions[] = {"--data-dir", "--csv", "--charts", "--trace"};

// Characters as the terminal counts them: UTF-8 continuation bytes take no column.
std::size_t Columns(const std::string& text) {
  // Counts the bytes whose top two bits are not 10, so "ПОРТ" is 8 bytes but 4 columns and
  // Cyrillic terms still align.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string Row(const HelpRow& row) {
  const std::string term = "  " + row.term;
  std::string out = term;
  const std::string indent(kTermWidth, ' ');
  // The +1 keeps at least two spaces between term and meaning: "  --port ПОРТ" is 13 columns and
  // gets 9 spaces to reach 22, while a 21-column term goes on a line of its own.
  if (Columns(term) + 1 < kTermWidth) out += std::string(kTermWidth - Columns(term), ' ');
  else out += "\n" + indent;
  // Every newline in the meaning is followed by the indent, so continuation lines start under the
  // first.
  for (char c : row.meaning) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out + "\n";
}

}  // namespace

std::string Message(const std::string& program, const std::string& text) {
  return program + ": " + text;
}

void Say(const std::string& program, const std::string& text) {
  std::cerr << Message(program, text) << std::endl;
}

std::string HelpPointer(const std::string& program) {
  return "(справка: " + program + " --help)";
}

int ReportUsage(const std::string& program, const std::string& text) {
  Say(program, text + " " + HelpPointer(program));
  return kExitUsage;
}

long long WholeNumberOption(const std::string& option, const std::string& text,
                            long long least, long long most) {
  // An unparsable text and an out-of-range number both fall through to the throw below.
  try {
    const long long n = platform::ParseInteger(text);
    if (n >= least && n <= most) return n;
  } catch (const platform::ConversionError&) {
  }
  // A bound as far off as the type's own is no help to the operator.
  const std::string range = "от " + std::to_string(least) +
                            (most >= INT_MAX ? "" : " до " + std::to_string(most));
  // For least 1 and most INT_MAX the text reads "--cycles: ожидается целое число от 1, а не «0»".
  throw UsageError(option + ": ожидается целое число " + range + ", а не «" + text + "»");
}

std::string LineSettingsOption(const std::string& text) {
  try {
    // The text is only validated and then returned as the operator typed it.
    platform::ParseLineSettings(text);
  } catch (const platform::PortError& e) {
    throw UsageError(std::string("--speed: ") + e.what());
  }
  return text;
}

std::string MeterOnLine(const std::string& port, const std::string& settings,
                        const std::string& address) {
  const std::string meter = "прибор с адресом " + address + " на порту " + port;
  // On a raw TCP link the server sets the line: the settings would name nothing.
  if (const auto network = platform::ParseNetworkPort(port))
    return meter + (network->form == platform::NetworkPort::Form::Tcp ? "" : ", " + settings);
  std::string shown = meter;
  try {
    // A port that maps to another path shows it, e.g. "1" adds " (/dev/ttyS0)"; a path given as
    // such equals itself and adds nothing.
    if (const std::string path = platform::PortPath(port); path != port) shown += " (" + path + ")";
  } catch (const platform::PortError&) {  // "sim": no device path to show
  }
  return shown + ", " + settings;
}

bool KeepsWindow(const std::string& option) {
  return std::find(std::begin(kWindowKeepingOptions), std::end(kWindowKeepingOptions), option) !=
         std::end(kWindowKeepingOptions);
}

std::string WindowRuleHelp(bool archiveProgram) {
  std::string options;
  // With archiveProgram false only --trace is named; an archive program names all four.
  for (const char* option : kWindowKeepingOptions)
    if (archiveProgram || std::string(option) == "--trace")
      options += (options.empty() ? "" : ", ") + std::string(option);
  return "Без параметров программа открывает окно. Окно открывается и тогда, когда\n"
         "заданы только параметры того, где и что записывать:\n  " + options +
         ".\nС любым другим параметром программа работает без окна.\n";
}

std::vector<HelpRow> LineOptionRows() {
  return {{"--port ПОРТ", "порт (формы ниже; по умолчанию 1)"},
          {"--speed ЛИНИЯ", "параметры линии: скорость, чётность, биты данных, стоповые\n"
                            "биты, например 9600,N,8,1 (по умолчанию 115200,N,8,1)"},
          {"--address N", "адрес прибора от 0 до 255 (по умолчанию 0)"}};
}

std::vector<HelpRow> TraceAndHelpRows() {
  return {{"--trace ФАЙЛ", "записать обмен по порту в файл (и в окне)"}, HelpOptionRow()};
}

HelpRow HelpOptionRow() { return {"-h, --help", "эта справка"}; }

HelpSection PortFormsHelp(const std::string& title) {
  return {title,
          {{"N", "номер N от 1: /dev/ttyS(N-1), например 1 - /dev/ttyS0"},
           {"/dev/...", "путь к устройству: /dev/ttyUSB0, /dev/serial/by-id/..."},
           {"tcp:УЗЕЛ:ПОРТ", "порт по сети, байты как есть (ser2net, шлюз)"},
           {"rfc2217:УЗЕЛ:ПОРТ", "порт по сети с параметрами линии (RFC 2217)"},
           {"sim", "встроенный имитатор прибора"}}};
}

HelpSection ExitStatusHelp() {
  return {kExitStatusTitle,
          {{"0", "все действия выполнены"},
           {"2", "ошибка в параметрах; порт не открылся; файл или папку\n"
                 "не удалось создать - причина одной строкой в потоке ошибок"},
           {"3", "прибор перестал отвечать (Нет связи с прибором)"},
           SignalExitRow()}};
}

HelpRow SignalExitRow() {
  return {"128+N", "остановлена сигналом N (SIGHUP 129, SIGINT 130, SIGTERM\n"
                   "143): обмен остановлен, звонок завершён"};
}

std::vector<std::string> CommandLineWords(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const std::size_t equals = word.find('=');
    // "-h" becomes "--help"; "--port=1" becomes "--port" and "1", split at the first '=' so
    // "--x=a=b" keeps "a=b" as the value; a single-dash word is kept whole.
    if (word == "-h") words.push_back("--help");
    else if (word.starts_with("--") && equals != std::string::npos) {
      words.push_back(word.substr(0, equals));
      words.push_back(word.substr(equals + 1));
    } else {
      words.push_back(word);
    }
  }
  return words;
}

std::string HelpText(const std::string& program, const std::string& description,
                     const std::vector<HelpSection>& sections,
                     const std::vector<std::string>& otherForms) {
  std::string text = "Использование: " + program + " [ПАРАМЕТР]...\n";
  for (const std::string& form : otherForms) text += "  или: " + program + " " + form + "\n";
  text += description;
  for (const HelpSection& section : sections) {
    // The leading newline leaves a blank line before each title when the text so far ends in a
    // newline.
    text += "\n" + section.title + ":\n";
    for (const HelpRow& row : section.rows) text += Row(row);
  }
  return text;
}

}  // namespace app
