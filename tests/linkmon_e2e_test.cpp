// linkmon end to end: the program over a pseudo-terminal and over network links to the
// simulated meter, its usage errors, and its window rendered offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "e2e_support.h"
#include "apps/linkmon/linkmon_form.h"
#include "monitor/display.h"
#include "platform/qt/qt_app.h"
#include "platform/qt/qt_window.h"
#include "platform/virtual/memory_line.h"
#include "platform/virtual/virtual_loop.h"

namespace {

const QString kLinkmon = TM_BIN_DIR "/linkmon";
const QString kSimulator = TM_BIN_DIR "/tm517sim";

struct Finished {
  int status;
  QString out, err;
};

Finished RunLinkmon(const QStringList& args) {
  QProcess linkmon;
  linkmon.start(kLinkmon, args);
  EXPECT_TRUE(linkmon.waitForFinished(20000));
  return {linkmon.exitCode(), QString::fromUtf8(linkmon.readAllStandardOutput()),
          QString::fromUtf8(linkmon.readAllStandardError())};
}

class LinkmonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "linkmon_e2e_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) {
      // Lives until the process ends: destroying it among the static objects crashes at exit.
      auto* app = new QApplication(argc, argv);
      platform::PrepareWindowApplication(*app);
    }
  }
};

}  // namespace

TEST_F(LinkmonTest, PollsTheSimulatorAndPrintsTwoDisplayLines) {
  QProcess simulator;
  simulator.start(kSimulator, {});
  ASSERT_TRUE(simulator.waitForReadyRead(5000));
  const QString pty = QString::fromUtf8(simulator.readLine()).trimmed();
  ASSERT_TRUE(pty.startsWith("/dev/")) << pty.toStdString();

  const auto run = RunLinkmon({"--port", pty, "--cycles", "2", "--period", "0,1"});
  simulator.terminate();
  simulator.waitForFinished(5000);

  EXPECT_EQ(run.status, 0) << run.err.toStdString();
  const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << run.out.toStdString();
  for (const QString& line : lines) {
    const QStringList fields = line.split('\t');
    ASSERT_EQ(fields.size(), 8) << line.toStdString();
    for (int lamp : {3, 7})
      EXPECT_TRUE(fields[lamp] == "- НОРМА" || fields[lamp] == "- ОТКАЗ") << line.toStdString();
    EXPECT_FALSE(fields[0].contains('.')) << line.toStdString();
  }
  EXPECT_TRUE(run.err.contains("Связь в норме")) << run.err.toStdString();
  EXPECT_FALSE(run.err.contains("Сбой связи")) << run.err.toStdString();
  // Standard error is no terminal here, as in a cron log: the routine request and reply of
  // each of the twelve values write nothing, only the link's state does.
  EXPECT_FALSE(run.err.contains("Запрос канала")) << run.err.toStdString();
  EXPECT_FALSE(run.err.contains("Ответ канала")) << run.err.toStdString();
  EXPECT_LE(run.err.count('\n'), 2) << run.err.toStdString();
}

namespace {

// The eight fields of a printed line, numbers with the decimal comma read as numbers.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
  return fields;
}

double Number(std::string text) {
  std::replace(text.begin(), text.end(), ',', '.');
  return std::stod(text);
}

// Whether a line shows the values of `direct`, read within the minute before: counters and
// operating times within 1 %, current flows within a half (they ripple), the same lamps. A
// value moved into another field misses by orders of magnitude.
bool NearDirect(const std::string& line, const std::string& direct) {
  const auto got = Fields(line), want = Fields(direct);
  if (got.size() != 8 || want.size() != 8) return false;
  for (std::size_t i : {0u, 1u, 2u, 4u, 5u, 6u}) {
    const double tolerance = i % 4 == 0 ? 0.5 : 0.01;
    if (std::fabs(Number(got[i]) - Number(want[i])) > tolerance * std::fabs(Number(want[i])) + 0.01)
      return false;
  }
  return got[3] == want[3] && got[7] == want[7];
}

}  // namespace

// Over a network link text replies come late: some, all by a varying delay, or all by more
// than two periods. Every line still shows what a direct line to a meter of the same seed
// shows, and the run ends.
TEST_F(LinkmonTest, LateTextRepliesOverANetworkLinkNeverMoveAValue) {
  struct Case {
    std::vector<std::string> simOptions;
    std::string period, cycles;
    std::vector<const char*> forms;
  };
  const Case cases[] = {
      {{"--text-late", "7:250"}, "0,1", "2", {"tcp", "rfc2217"}},
      {{"--text-delay", "0-260"}, "0,1", "2", {"tcp", "rfc2217"}},
      {{"--text-delay", "500"}, "0,2", "1", {"rfc2217"}},
  };
  e2e::SimProcess clean({"--seed", "5"});
  ASSERT_FALSE(clean.path().empty());
  const auto direct = e2e::Run("linkmon", {"--port", clean.path(), "--period", "0,1"});
  ASSERT_EQ(direct.exitCode, 0) << direct.err;
  const std::string directLine = direct.out.substr(0, direct.out.find('\n'));
  for (const auto& c : cases) {
    const std::string tcp = "tcp:127.0.0.1:" + std::to_string(e2e::FreePort());
    const std::string rfc = "rfc2217:127.0.0.1:" + std::to_string(e2e::FreePort());
    std::vector<std::string> args = {"--seed", "5", "--listen", tcp, "--listen", rfc};
    args.insert(args.end(), c.simOptions.begin(), c.simOptions.end());
    e2e::SimProcess sim(args);
    ASSERT_FALSE(sim.path().empty());
    for (const char* form : c.forms) {
      const std::string what = c.simOptions[1] + std::string(" over ") + form;
      const auto o = e2e::Run("linkmon", {"--port", form == std::string("tcp") ? tcp : rfc,
                                          "--period", c.period, "--cycles", c.cycles},
                              90000);
      EXPECT_EQ(o.exitCode, 0) << what << '\n' << o.err;
      std::istringstream lines(o.out);
      int printed = 0;
      for (std::string line; std::getline(lines, line); ++printed)
        EXPECT_TRUE(NearDirect(line, directLine))
            << what << ": " << line << "\ndirect: " << directLine;
      EXPECT_EQ(printed, std::stoi(c.cycles)) << what;
      EXPECT_NE(o.err.find("Связь медленнее периода опроса"), std::string::npos) << what;
      EXPECT_EQ(o.err.find("Сбой связи"), std::string::npos) << what << '\n' << o.err;
    }
  }
}

TEST_F(LinkmonTest, PollsTheBuiltInSimulatedMeter) {
  const auto run = RunLinkmon({"--port", "sim", "--cycles", "1", "--period", "0,1"});
  EXPECT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_EQ(run.out.count('\n'), 1) << run.out.toStdString();
  EXPECT_EQ(run.out.count('\t'), 7) << run.out.toStdString();
}

TEST_F(LinkmonTest, UsageErrorsAndMissingPortsExitWith2AndOneLine) {
  const std::pair<QStringList, QString> cases[] = {
      {{"--period", "0,3"}, "0,3"},
      {{"--cycles", "x"}, "«x»"},
      {{"--speed", "9600,Q,8,1"}, "--speed: Неверные параметры линии «9600,Q,8,1»"},
      {{"--speed=9600,Q,8,1"}, "9600,N,8,1 (справка: linkmon --help)"},
      {{"--port", "/dev/no-such-tty"}, "Не удалось открыть порт /dev/no-such-tty"},
  };
  for (const auto& [args, cause] : cases) {
    const auto run = RunLinkmon(args);
    EXPECT_EQ(run.status, 2) << args.join(' ').toStdString();
    EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(cause)) << run.err.toStdString();
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(LinkmonTest, TheWindowShowsItsControls) {
  platform::VirtualLoop loop;
  platform::MemoryLine line(loop);
  linkmon::TForm1 form(loop, line.factory(), {"1", "2", "sim"});
  monitor::PollState shown;
  shown.PointCode1 = shown.PointCode2 = 2;
  shown.PollValues = {12.5, 0.75, 12, 34567, 3, 4500, 1, 0, 1, 5, 0, 250};
  monitor::RefreshDisplay(shown, {*form.Label1, *form.Label2, *form.Label5, *form.Label12,
                                  *form.Shape1, *form.Label6, *form.Label7, *form.Label8,
                                  *form.Label13, *form.Shape2});
  platform::QtWindow window(form);
  window.show();
  QApplication::processEvents();

  EXPECT_EQ(window.widget().windowTitle(), "VIVUVURUZA TM517 СВЯЗЬ V2006.02.28");
  EXPECT_EQ(window.widget().size(), QSize(540, 434));
  const auto* start = qobject_cast<QPushButton*>(window.widgetOf(*form.Button2));
  const auto* stop = qobject_cast<QPushButton*>(window.widgetOf(*form.Button1));
  ASSERT_TRUE(start && stop);
  EXPECT_EQ(start->text(), "Старт");
  EXPECT_TRUE(start->isEnabled());
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_FALSE(window.widgetOf(*form.Button15)->isVisible());
  const auto* counter = qobject_cast<QLabel*>(window.widgetOf(*form.Label2));
  ASSERT_TRUE(counter);
  EXPECT_EQ(counter->text(), "12345,67");
  EXPECT_TRUE(counter->isVisible());

  QDir().mkpath(TM_ARTIFACTS_DIR);
  EXPECT_TRUE(platform::SaveWindowPicture(window, TM_ARTIFACTS_DIR "/linkmon.png"));
}
