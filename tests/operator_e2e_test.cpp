// The programs as the operator guide shows them: every program's --help, the table of common
// mistakes with their messages and exit statuses, and every example command of the guide run
// against the built-in simulated meter.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "e2e_support.h"
#include "platform/qt/qt_serial.h"
#include "platform/serial.h"

namespace {

std::string Guide() {
  // Read from the source tree, so the tests check the guide as it is kept with the code.
  std::ifstream in(TM_SOURCE_DIR "/docs/operator.md");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): a Cyrillic letter's two bytes
// count as one column.
std::size_t Columns(const std::string& line) {
  std::size_t n = 0;
  for (char c : line) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

TEST(Help, EveryProgramsHelpIsRussianWithThePortFormsAndExitStatusesIn80Columns) {
  // Every program must print its help on stdout with status 0, open with the usage line, list exit
  // statuses, and give the same text for -h.
  for (const char* program : {"arcread", "arcgsm", "linkmon", "tm517sim", "arccollect", "arcview"}) {
    const auto o = e2e::Run(program, {"--help"});
    EXPECT_EQ(o.exitCode, 0) << program;
    EXPECT_EQ(o.err, "") << program;
    EXPECT_EQ(o.out.rfind(std::string("Использование: ") + program + " [ПАРАМЕТР]...\n", 0), 0u)
        << o.out;
    EXPECT_NE(o.out.find("\nКоды выхода:\n"), std::string::npos) << program;
    EXPECT_NE(o.out.find("\n  -h, --help "), std::string::npos) << program;
    EXPECT_EQ(e2e::Run(program, {"-h"}).out, o.out) << program << ": -h is --help";
    const std::string name = program;
    // Only the programs that open ports must list the port forms, --trace and the 128+N status.
    if (name != "tm517sim" && name != "arcview") {  // the programs that open ports
      EXPECT_NE(o.out.find("\n  128+N "), std::string::npos) << program;
      for (const char* form :
           {"  N ", "  /dev/...", "  tcp:УЗЕЛ:ПОРТ", "  rfc2217:УЗЕЛ:ПОРТ", "  sim "})
        EXPECT_NE(o.out.find(form), std::string::npos) << program << " lacks " << form;
      EXPECT_NE(o.out.find("--trace "), std::string::npos) << program;
    }
    std::istringstream lines(o.out);
    for (std::string line; std::getline(lines, line);)
      EXPECT_LE(Columns(line), 80u) << program << ": " << line;
  }
}

TEST(OperatorMistakes, EachGivesOneMessageOfTheGuideAndExitStatus2) {
  // A port held by another program: the guide shows it on /dev/ttyUSB0.
  static int argc = 1;
  static char name[] = "operator_e2e_tests";
  static char* argv[] = {name, nullptr};
  const QCoreApplication application(argc, argv);  // the port's notifiers need one
  e2e::SimProcess sim({});
  // This process holds the simulated meter's port open, so the arcread started in the busy port
  // case finds it taken.
  auto held = platform::OpenQtSerialDevice(sim.path());
  held->open(platform::ParseLineSettings("115200,N,8,1"));
  struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"wrong option", "arcread", {"--colour"},
       "arcread: неизвестный параметр «--colour» (справка: arcread --help)"},
      {"missing value", "linkmon", {"--port"},
       "linkmon: у параметра --port нет значения (справка: linkmon --help)"},
      {"missing port", "arcread", {"--port", "/dev/ttyUSB9", "--read-clock"},
       "arcread: Не удалось открыть порт /dev/ttyUSB9: нет такого устройства"},
      {"busy port", "arcread", {"--port", sim.path(), "--read-clock"},
       "arcread: Не удалось открыть порт " + sim.path() +
           ": порт занят другой программой или нет прав доступа (группа dialout)"},
      {"no serial port", "arcread", {"--port", "/dev/null", "--read-clock"},
       "arcread: Не удалось открыть порт /dev/null: устройство не является последовательным "
       "портом"},
      {"bad folder", "arcread", {"--port", "sim", "--data-dir", "/etc/passwd", "--read-archive"},
       "arcread: Не удалось создать папку /etc/passwd/arc/dop: не является папкой"},
      {"bad date", "arcgsm",
       {"--phone", "ATD+79001234567", "--read-interval", "--date", "2009-02-30"},
       "arcgsm: --date: ожидается дата ГГГГ-ММ-ДД, а не «2009-02-30» (справка: arcgsm --help)"},
      {"bad speed", "arcread", {"--port", "sim", "--speed", "9600,Q,8,1", "--read-clock"},
       "arcread: --speed: Неверные параметры линии «9600,Q,8,1»: ожидается "
       "скорость,чётность,биты,стоп, например 9600,N,8,1 (справка: arcread --help)"},
      {"bad period", "linkmon", {"--port", "sim", "--period", "0,3"},
       "linkmon: --period: ожидается одно из 0,1 0,2 0,5 1,0, а не «0,3» "
       "(справка: linkmon --help)"},
      {"missing directory", "arcgsm", {"--data-dir", "/srv/нет", "--node", "1", "--read-clock"},
       "arcgsm: --node 1: нет справочника узлов /srv/нет/gsm_csd.ini (справка: arcgsm --help)"},
      {"no number", "arcgsm", {"--port", "sim", "--read-clock"},
       "arcgsm: не задан номер: --phone ТЕКСТ или --node N (справка: arcgsm --help)"},
  };
  const std::string guide = Guide();
  // Each mistake must give exit status 2, one line on stderr and nothing on stdout, and that line
  // must appear in backticks in the guide, with the simulator's path written as /dev/ttyUSB0.
  for (const auto& c : cases) {
    const auto o = e2e::Run(c.program, c.args);
    EXPECT_EQ(o.exitCode, 2) << c.what;
    EXPECT_EQ(o.err, c.message + "\n") << c.what;
    EXPECT_EQ(o.out, "") << c.what;
    std::string inGuide = c.message;
    if (const auto at = inGuide.find(sim.path()); at != std::string::npos)
      inGuide.replace(at, sim.path().size(), "/dev/ttyUSB0");
    EXPECT_NE(guide.find("`" + inGuide + "`"), std::string::npos) << c.what << " not in the guide";
  }
  // A failed directory lookup must not create the data folder it names.
  EXPECT_FALSE(std::filesystem::exists("/srv/нет"));
}

TEST(Guide, EveryCodeBlockEndsBeforeTheNextHeading) {
  std::istringstream lines(Guide());
  bool inCode = false;
  int number = 0;
  // The state flips on each line starting with ```; a heading seen while it is on means an earlier
  // block was never closed.
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (line.rfind("```", 0) == 0) {
      inCode = !inCode;
      continue;
    }
    if (inCode) {
      EXPECT_NE(line.rfind("## ", 0), 0u) << "line " << number << " in a code block";
    }
  }
  EXPECT_FALSE(inCode) << "the last code block is never closed";
}

// Each command of the guide's shell examples, on the built-in simulated meter with a data
// folder of its own that holds the guide's node directory; all run at once, since a modem
// call waits 30 s for the answer.
TEST(Guide, EveryExampleCommandRunsAgainstTheSimulatedMeter) {
  const std::string guide = Guide();
  const std::string dir = e2e::TempDir("guide_examples");
  // The first ini block of the guide is taken as the node directory that each example's data
  // folder gets.
  const auto iniStart = guide.find("```ini\n") + 7;
  const std::string ini = guide.substr(iniStart, guide.find("```", iniStart) - iniStart);

  std::vector<std::vector<std::string>> commands;
  std::istringstream lines(guide);
  bool inShell = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("```", 0) == 0) {
      // Any other fence, including a closing one, ends the shell block.
      inShell = line == "```sh";
      continue;
    }
    auto words = Words(line);
    if (!inShell || words.empty() ||
        (words[0] != "arcread" && words[0] != "arcgsm" && words[0] != "linkmon"))
      continue;
    // A meter over the network needs a server in front of it: the network tests run those.
    if (line.find("--port tcp:") != std::string::npos ||
        line.find("--port rfc2217:") != std::string::npos)
      continue;
    // Each command gets its own numbered folder, so examples running at once never share a data
    // directory.
    const std::string data = dir + std::to_string(commands.size()) + "/";
    std::filesystem::create_directories(data);
    std::ofstream(data + "gsm_csd.ini") << ini;
    bool hasFolder = false;
    // Every --port value becomes sim and every --data-dir its own folder, whatever the guide
    // wrote.
    for (std::size_t i = 1; i + 1 < words.size(); ++i) {
      if (words[i] == "--port") words[i + 1] = "sim";
      if (words[i] == "--data-dir") {
        words[i + 1] = data;
        hasFolder = true;
      }
    }
    // Before the actions: an archive read must stay the last of them.
    if (!hasFolder && words[0] != "linkmon") words.insert(words.begin() + 1, {"--data-dir", data});
    commands.push_back(words);
  }
  // At least nine examples must be found, so a change to the guide's fences cannot leave the test
  // checking nothing.
  ASSERT_GE(commands.size(), 9u);

  std::vector<std::future<e2e::Outcome>> runs;
  // All commands run at once, each on its own thread with a 240000 limit.
  for (const auto& words : commands)
    runs.push_back(std::async(std::launch::async, [words] {
      return e2e::Run(words[0], std::vector<std::string>(words.begin() + 1, words.end()), 240000);
    }));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto o = runs[i].get();
    std::string command;
    for (const auto& w : commands[i]) command += w + " ";
    // Every example must exit with status 0 and print something on stdout.
    EXPECT_EQ(o.exitCode, 0) << command << "\n" << o.err;
    EXPECT_NE(o.out, "") << command;
  }
  std::filesystem::remove_all(dir);
}
