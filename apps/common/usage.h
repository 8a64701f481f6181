#pragma once
// What every program says outside its window, in one form:
//   arcread: у параметра --port нет значения (справка: arcread --help)
//   linkmon: Не удалось открыть порт /dev/ttyS0: нет такого устройства
// and its --help, laid out alike for all: the usage line, what the program does, its
// sections of options, and the sections they share (the port forms, which options leave the
// window open, the exit statuses). The man pages are made from --help.
#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

namespace app {

// Exit statuses of the programs that talk to a meter.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;    // usage error, port or file failure
constexpr int kExitNoLink = 3;   // the meter stopped answering

// "program: text", the form of every message on standard error.
std::string Message(const std::string& program, const std::string& text);
// Prints Message(program, text) on standard error.
void Say(const std::string& program, const std::string& text);
// "(справка: program --help)"
std::string HelpPointer(const std::string& program);
// A usage error: prints "program: text (справка: program --help)", returns kExitUsage.
int ReportUsage(const std::string& program, const std::string& text);

// A usage error: the text names the option and what is wrong with it.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The value of a whole-number option, from `least` to `most`; anything else is a UsageError
// such as "--days: ожидается целое число от 0, а не «x»" (the upper bound named when it is
// below INT_MAX).
long long WholeNumberOption(const std::string& option, const std::string& text,
                            long long least, long long most = LLONG_MAX);

// The value of --speed when it is of the form speed,parity,bits,stop; anything else is a
// UsageError naming it.
std::string LineSettingsOption(const std::string& text);

// The meter a run tried to reach, for the message of a meter that gave no answer:
// "прибор с адресом 0 на порту 1 (/dev/ttyS0), 115200,N,8,1".
std::string MeterOnLine(const std::string& port, const std::string& settings,
                        const std::string& address);

// Options that only say where and what to write: given alone (or with one another) they
// leave the window open; any other option runs the program without its window.
bool KeepsWindow(const std::string& option);

struct HelpRow {
  std::string term;     // "--port ПОРТ", "0"
  std::string meaning;  // may span lines ("\n")
};
struct HelpSection {
  std::string title;  // "Действия"
  std::vector<HelpRow> rows;
};

// The rows of --port, --speed and --address, of every program that talks to a meter.
std::vector<HelpRow> LineOptionRows();
// The rows of --trace and --help.
std::vector<HelpRow> TraceAndHelpRows();
// The row of --help (and -h).
HelpRow HelpOptionRow();
// The port forms: by default those that --port and the port list take; `title` names where
// else a program takes them.
HelpSection PortFormsHelp(const std::string& title = "Порт (--port и список портов окна)");
// The exit statuses of the programs that talk to a meter.
HelpSection ExitStatusHelp();
// The exit status of a run ended by a signal, as every program's help lists it.
HelpRow SignalExitRow();
// The title of every program's section of exit statuses.
constexpr const char* kExitStatusTitle = "Коды выхода";

// The words of a command line as GNU programs take them: "--option=value" is the option
// followed by its value, and "-h" is "--help".
std::vector<std::string> CommandLineWords(int argc, char** argv);
// The rule of the window: which options leave it open (an archive program's, or linkmon's).
std::string WindowRuleHelp(bool archiveProgram);

// The whole --help: "Использование: program [ПАРАМЕТР]...", a line "  или: program ..." for
// each other form of the command, the description, then each section as a title and
// aligned rows.
std::string HelpText(const std::string& program, const std::string& description,
                     const std::vector<HelpSection>& sections,
                     const std::vector<std::string>& otherForms = {});

}  // namespace app
