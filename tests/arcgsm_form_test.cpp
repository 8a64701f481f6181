// The arcgsm window on virtual time against the simulated modem and meter: the call script
// with its bytes, input modes, timers, log lines and buttons; archive reads that end in the
// hang-up and Stop; the export groups; Stop and hang-up at awkward moments; the node list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "apps/arcgsm/arcgsm_form.h"
#include "apps/common/headless.h"
#include "export/export.h"
#include "gsm/modem_call.h"
#include "link/frames.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/virtual/virtual_loop.h"
#include "sim/line_sim.h"

using namespace platform;

namespace {

// The ASCII request 'F' to address 0. Start writes it twice, and a connected call writes it once
// more.
const std::string kConsoleMode = devlink::AsciiRequest(0, 'F');

// The folder is named after the running test, so each test gets its own. The trailing slash is
// needed because ReportPath and the form build paths by concatenation.
std::string FreshDataDir(const std::string& iniUtf8) {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // Under the test's own home folder, never shared with another run on the machine.
  const auto dir = std::filesystem::path(std::getenv("HOME")) / ("arcgsm_form_test_" + name);
  std::filesystem::create_directories(dir);
  if (!iniUtf8.empty())
    std::ofstream(dir / gsm::kNodeDirectoryFile, std::ios::binary) << ToCp1251(iniUtf8);
  return dir.string() + "/";
}

// With modem set, the simulated modem sits between the form and the meter. Without it the line is
// direct: a dial gets no answer and the meter replies at once.
sim::SimOptions LineOptions(bool modem) {
  sim::SimOptions o;
  o.modem = modem;
  return o;
}

// One request frame as read back from the written bytes: the command byte and a 16-bit position.
struct BinaryRequest {
  std::uint8_t command;
  std::uint16_t position;
};

// The members are built in declaration order: loop, dataDir, line, then form. The form needs the
// other three, so it must stay declared last. Every reported error is collected in errors so tests
// can require that none occurred.
struct Rig {
  explicit Rig(bool modem = true, const std::string& ini = {})
      : dataDir(FreshDataDir(ini)), line(loop, LineOptions(modem)),
        form(loop, line.factory(), dataDir) {
    SetErrorReporter([this](const Error& e) { errors.push_back(e.what()); });
  }
  ~Rig() {
    // The reporter's lambda captures this, so it is replaced before the Rig goes away. The folder
    // is then removed.
    SetErrorReporter([](const Error&) {});
    std::filesystem::remove_all(dataDir);
  }

  // Start, dial, then wait out the whole answer wait, leaving a call that is up.
  void Connect() {
    form.Button2->Click();
    form.Button5->Click();
    loop.runFor(gsm::kAnswerWaitMs);
  }
  bool RunUntilExchangeEnds() {
    // Returns false if the exchange is still running when runUntil reaches its limit.
    return loop.runUntil([this] { return !form.engine.Running(); });
  }
  const std::vector<std::string>& writes() { return line.line().writes(); }
  // The binary requests written so far, in order.
  std::vector<BinaryRequest> Requests() {
    std::vector<BinaryRequest> out;
    for (const auto& w : writes())
      if (w.size() == devlink::kFrameSize) {
        const auto f = devlink::FrameFromBytes(w);
        // The position is little-endian in bytes 3 and 4. For example, bytes 0x80 and 0x1A give
        // 0x1A80, which is 6784.
        out.push_back({f[2], static_cast<std::uint16_t>(f[3] | f[4] << 8)});
      }
    return out;
  }
  std::vector<std::string> Memo() const { return form.Memo1->Lines.all(); }
  // Which of the call and command buttons are enabled, by name.
  std::string Enabled() const {
    // Names are joined by single spaces in a fixed order, so one string comparison checks both
    // which buttons are enabled and the order they are listed in.
    std::string names;
    for (auto* b : {form.Button2, form.Button3, form.Button5, form.Button6, form.Button14,
                    form.Button15, form.Button1, form.Button7, form.Button10})
      if (b->Enabled) names += (names.empty() ? "" : " ") + b->Name;
    return names;
  }
  std::string TimerRunning() const {
    // The names are joined with no separator, so "" means no timer is running.
    std::string names;
    if (form.Timer3.Enabled()) names += "Timer3";
    if (form.Timer4.Enabled()) names += "Timer4";
    if (form.Timer5.Enabled()) names += "Timer5";
    return names;
  }
  std::string ReportPath(report::ReportFile f) const {
    const auto& info = report::ReportFileOf(f);
    // The path is the data folder, then the report's subfolder, then the stamp from Edit2, then
    // the report's suffix.
    return dataDir + info.folder + form.Edit2->Text.get() + info.suffix;
  }

  VirtualLoop loop;
  std::string dataDir;
  sim::SimulatedLine line;
  arcgsm::TForm1 form;
  std::vector<std::string> errors;
};

// The buttons enabled while a call is up, in the order Enabled() lists them.
constexpr const char* kDeviceCommands =
    "Button3 Button6 Button14 Button15 Button1 Button7 Button10";

template <class T>
std::vector<T> Tail(const std::vector<T>& v, std::size_t from) {
  // Copies from index from to the end. from must not exceed v.size().
  return {v.begin() + static_cast<std::ptrdiff_t>(from), v.end()};
}

}  // namespace

TEST(ArcgsmCall, RunsItsScriptStateByState) {
  Rig rig;
  auto& form = rig.form;
  // Before Start, only Start itself can be pressed.
  EXPECT_EQ(rig.Enabled(), "Button2");

  form.Button2->Click();  // Line open
  EXPECT_EQ(form.MSComm1.InputMode, MSComm::comInputModeBinary);
  EXPECT_EQ(rig.Enabled(), "Button3 Button5");
  EXPECT_EQ(rig.TimerRunning(), "");

  form.Button5->Click();  // Dialling
  EXPECT_EQ(form.MSComm1.InputMode, MSComm::comInputModeText);
  EXPECT_EQ(rig.writes().back(), "+79001234567\r");
  EXPECT_EQ(rig.Memo(), std::vector<std::string>{"Соединение с +79001234567 ~30c "});
  EXPECT_EQ(rig.Enabled(), "Button3");
  // One millisecond before the answer wait ends, its timer is still running and nothing has
  // changed.
  rig.loop.runFor(gsm::kAnswerWaitMs - 1);
  EXPECT_EQ(rig.TimerRunning(), "Timer3");
  EXPECT_EQ(rig.Enabled(), "Button3");

  rig.loop.runFor(1);  // Connected: the modem's answers (to the console requests of Start and
                       // to the dial) logged as the memo shows them, then the second read.
  EXPECT_EQ(Tail(rig.Memo(), 1),
            (std::vector<std::string>{"", "ERROR", "", "ERROR", "", "CONNECT 9600", ""}));
  EXPECT_EQ(form.MSComm1.InputMode, MSComm::comInputModeBinary);
  EXPECT_EQ(rig.writes().back(), kConsoleMode);
  EXPECT_EQ(rig.Enabled(), kDeviceCommands);
  EXPECT_EQ(rig.TimerRunning(), "");

  const std::size_t logged = rig.Memo().size();
  form.Button6->Click();  // Escaped: the commands wait for Stop
  EXPECT_EQ(rig.writes().back(), "+++");
  EXPECT_EQ(form.MSComm1.InputMode, MSComm::comInputModeText);
  EXPECT_EQ(rig.Memo().back(), "Разрыв  ~5c ");
  EXPECT_EQ(rig.Enabled(), "Button3");
  // One millisecond short of the escape pause, the hang-up command is not yet written.
  rig.loop.runFor(gsm::kEscapePauseMs - 1);
  EXPECT_EQ(rig.TimerRunning(), "Timer4");
  EXPECT_EQ(rig.writes().back(), "+++");

  rig.loop.runFor(1);  // Hanging up
  EXPECT_EQ(Tail(rig.Memo(), logged), (std::vector<std::string>{"Разрыв  ~5c ", "", "OK", "ОК "}));
  EXPECT_EQ(rig.writes().back(), "ATH\r");
  EXPECT_EQ(form.MSComm1.InputMode, MSComm::comInputModeText);
  EXPECT_EQ(rig.TimerRunning(), "Timer5");
  // The port stays open until the whole hang-up pause has passed.
  rig.loop.runFor(gsm::kHangUpPauseMs - 1);
  EXPECT_TRUE(form.MSComm1.PortOpen());

  rig.loop.runFor(1);  // Port closed by Stop
  EXPECT_FALSE(form.MSComm1.PortOpen());
  EXPECT_EQ(rig.Enabled(), "Button2");
  EXPECT_EQ(rig.TimerRunning(), "");
  EXPECT_FALSE(rig.line.modem()->callUp());

  // The request Stop writes: command 3 to address 0.
  const std::string stop = devlink::FrameBytes(devlink::BinaryRequest(0, 3, 0, 0x449A4333));
  // The whole session in order: two console requests from Start, the number, the console request
  // at connect, the escape, the hang-up command, and Stop's request.
  EXPECT_EQ(rig.writes(), (std::vector<std::string>{kConsoleMode, kConsoleMode,
                                                    "+79001234567\r", kConsoleMode, "+++",
                                                    "ATH\r", stop}));
  EXPECT_EQ(rig.errors, std::vector<std::string>{});
}

TEST(ArcgsmCall, ModemAnswersAreLoggedAsTheLinesTheyHold) {
  using Lines = std::vector<std::string>;
  // Each case pairs the received bytes with the lines logged. \r, \n and \r\n each end a line, and
  // a break at the very end adds no empty line. So "\r\n\r\n" at the end gives a single "", and
  // empty input gives one empty line. Bytes are decoded from CP1251, so 0xFF becomes я while 0x01
  // is kept.
  const std::pair<std::string, Lines> cases[] = {
      {"\r\nCONNECT 9600\r\n", {"", "CONNECT 9600"}},
      {"OK", {"OK"}},
      {"", {""}},
      {"\r\n", {""}},
      {"RING\rRING\nNO CARRIER\r\n\r\n", {"RING", "RING", "NO CARRIER", ""}},
      {ToCp1251("НЕТ СВЯЗИ\r\n"), {"НЕТ СВЯЗИ"}},
      {std::string("\x01\xff", 2), {"\x01я"}},
  };
  for (const auto& [received, lines] : cases) EXPECT_EQ(gsm::AnswerLines(received), lines);
}

TEST(ArcgsmCall, ADialWithoutAnswerStillEnablesTheCommandsAndHangsUpOverADirectLine) {
  Rig rig(/*modem=*/false);
  rig.form.Edit1->Text = "+790012345678";
  rig.Connect();
  // Index 2 comes after the two console requests written by Start.
  EXPECT_EQ(rig.writes()[2], "+790012345678\r");
  EXPECT_EQ(rig.Memo(), std::vector<std::string>{"Соединение с +790012345678 ~30c "});
  EXPECT_EQ(rig.Enabled(), kDeviceCommands);

  // The meter answers straight away over the direct line.
  rig.form.Button7->Click();
  ASSERT_TRUE(rig.RunUntilExchangeEnds());
  // The clock exchange started by Button7 leaves in Label70 a text that begins with the meter's
  // date.
  EXPECT_EQ(rig.form.Label70->Caption.get().rfind("2009.08.15 ", 0), 0u);

  rig.form.Button6->Click();
  // The two pauses together take the call through the escape and the hang-up to Stop.
  rig.loop.runFor(gsm::kEscapePauseMs + gsm::kHangUpPauseMs);
  EXPECT_FALSE(rig.form.MSComm1.PortOpen());
  const auto& w = rig.writes();
  ASSERT_GE(w.size(), 3u);
  // The last write is Stop's request, so the escape and the hang-up command come just before it.
  EXPECT_EQ((std::vector<std::string>{w[w.size() - 3], w[w.size() - 2]}),
            (std::vector<std::string>{"+++", "ATH\r"}));
  EXPECT_EQ(rig.Memo().back(), "ОК ");
  EXPECT_EQ(rig.errors, std::vector<std::string>{});
}

TEST(ArcgsmCall, StopInAnyStateOfTheCallLeavesNoStepToRunOnTheClosedPort) {
  struct Case {
    const char* state;
    std::function<void(Rig&)> reach;
  };
  // Each case stops partway through a pause: 10 s into the answer wait, 1 s into the escape pause,
  // or 1 s into the hang-up pause.
  const Case cases[] = {
      {"dialling", [](Rig& r) {
         r.form.Button2->Click();
         r.form.Button5->Click();
         r.loop.runFor(10000);
       }},
      {"escaped", [](Rig& r) {
         r.Connect();
         r.form.Button6->Click();
         r.loop.runFor(1000);
       }},
      {"hanging up", [](Rig& r) {
         r.Connect();
         r.form.Button6->Click();
         r.loop.runFor(gsm::kEscapePauseMs + 1000);
       }},
  };
  for (const auto& c : cases) {
    Rig rig;
    c.reach(rig);
    rig.form.Button3->Click();
    const std::size_t written = rig.writes().size();
    const auto logged = rig.Memo();
    // 120 s is longer than every pause, so any step left scheduled would have run by now.
    rig.loop.runFor(120000);
    EXPECT_EQ(rig.writes().size(), written) << c.state;
    EXPECT_EQ(rig.Memo(), logged) << c.state;
    EXPECT_EQ(rig.TimerRunning(), "") << c.state;
    EXPECT_EQ(rig.Enabled(), "Button2") << c.state;
    EXPECT_EQ(rig.errors, std::vector<std::string>{}) << c.state;
  }
}

TEST(ArcgsmRead, ByIntervalReadsTheDaysExportsTheHourlyGroupThenHangsUpAndStops) {
  Rig rig;
  rig.Connect();
  // A count of 1 from the 14th gives 128 records, positions 6784 to 6911. The gauge's maximum is
  // set to that count at the click, before any reply comes.
  rig.form.DateTimePicker1->Pick(EncodeDateTime({2009, 8, 14}));
  rig.form.ComboBox2->Text = "1";
  const std::size_t before = rig.Requests().size();
  rig.form.Button14->Click();
  EXPECT_EQ(rig.form.Gauge1->MaxValue.get(), 128);
  ASSERT_TRUE(rig.RunUntilExchangeEnds());

  const auto requests = Tail(rig.Requests(), before);
  ASSERT_EQ(requests.size(), 128u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].command, archive::kReadArchive);
    ASSERT_EQ(requests[i].position, 6784 + i);  // day 14 of bank 3, then day 15
  }
  EXPECT_EQ(rig.form.Gauge1->Progress.get(), 128);
  const auto memo = rig.Memo();
  const auto closing = std::find(memo.begin(), memo.end(), "Архивы записаны на диск:");
  ASSERT_NE(closing, memo.end());
  // The line that ends the export list is followed, four lines later, by the hang-up announcement.
  EXPECT_EQ(*(closing + 4), "Разрыв  ~5c ");
  EXPECT_EQ(rig.writes().back(), "+++");

  // Escape and hang-up follow the read on their own. The port closes only once both pauses have
  // fully passed.
  rig.loop.runFor(gsm::kEscapePauseMs + gsm::kHangUpPauseMs - 1);
  EXPECT_TRUE(rig.form.MSComm1.PortOpen());
  rig.loop.runFor(1);
  EXPECT_FALSE(rig.form.MSComm1.PortOpen());
  EXPECT_EQ(rig.Memo().back(), "ОК ");
  EXPECT_EQ(rig.errors, std::vector<std::string>{});
}

// Each read writes its own group of reports and leaves the other group's files at size 0.
// file_size fails on a missing file, so those files must also exist.
TEST(ArcgsmRead, EachReadExportsOnlyTheGroupItsButtonSelects) {
  using F = report::ReportFile;
  const std::vector<F> hourly = {F::HourCounter, F::Hour,       F::Day,       F::HourGraph1,
                                 F::HourGraph2,  F::DayGraph1, F::DayGraph2};
  const std::vector<F> monthly = {F::MonthCounter, F::Month};
  struct Case {
    const char* read;
    // A pointer to member, so one loop body can press either read button.
    platform::Button* arcgsm::TForm1::*button;
    const std::vector<F>& written;
    const std::vector<F>& empty;
  };
  const Case cases[] = {{"interval", &arcgsm::TForm1::Button14, hourly, monthly},
                        {"months", &arcgsm::TForm1::Button15, monthly, hourly}};
  for (const auto& c : cases) {
    Rig rig;
    rig.Connect();
    rig.form.ComboBox2->Text = "0";
    (rig.form.*c.button)->Click();
    // The port closing marks the end of the whole sequence: read, export, escape, hang-up and
    // Stop.
    ASSERT_TRUE(rig.loop.runUntil([&] { return !rig.form.MSComm1.PortOpen(); })) << c.read;
    for (F f : c.written)
      EXPECT_GT(std::filesystem::file_size(rig.ReportPath(f)), 100u) << c.read << rig.ReportPath(f);
    for (F f : c.empty)
      EXPECT_EQ(std::filesystem::file_size(rig.ReportPath(f)), 0u) << c.read << rig.ReportPath(f);
    EXPECT_EQ(rig.errors, std::vector<std::string>{}) << c.read;
  }
}

TEST(ArcgsmRead, AnIntervalPastTheRingStopsAfterPosition8000AndSaysSo) {
  struct Case {
    platform::DateTime day;
    const char* days;
    std::uint16_t first;
  };
  // The fourth bank (December) would go around the ring back to its start: it stops at 8000
  // as well.
  for (const Case c : {Case{{2009, 1, 1}, "200", 0}, Case{{2009, 12, 12}, "100000", 6656}}) {
    Rig rig(/*modem=*/false);
    rig.Connect();
    rig.form.DateTimePicker1->Pick(EncodeDateTime(c.day));
    rig.form.ComboBox2->Text = c.days;
    const std::size_t before = rig.Requests().size();
    rig.form.Button14->Click();
    // The shortened interval is announced at the click, before any request is answered.
    EXPECT_EQ(rig.form.StatusBar1->Panels[1].get(), "Интервал сокращён до конца архива");
    // Positions run from first to 8000 inclusive. For example, 8001 − 6656 gives 1345 records.
    const int records = 8001 - c.first;
    EXPECT_EQ(rig.form.Gauge1->MaxValue.get(), records) << c.days;
    ASSERT_TRUE(rig.RunUntilExchangeEnds());

    const auto requests = Tail(rig.Requests(), before);
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(records));  // to 8000, each once
    for (std::size_t i = 0; i < requests.size(); ++i)
      ASSERT_EQ(requests[i].position, c.first + i) << c.days;
    EXPECT_EQ(rig.form.Gauge1->Progress.get(), records) << c.days;
    EXPECT_EQ(rig.form.StatusBar1->Panels[1].get(), "Архивы записаны на диск");
    EXPECT_EQ(rig.errors, std::vector<std::string>{});
  }
}

TEST(ArcgsmRead, ADayCountThatIsNoCountEndsTheReadBeforeAnythingIsSent) {
  // A word, a negative number and an empty text are each refused at the click with a
  // ConversionError, before any byte is written.
  for (const char* days : {"abc", "-5", ""}) {
    Rig rig;
    rig.Connect();
    rig.form.ComboBox2->Text = days;
    const std::size_t written = rig.writes().size();
    EXPECT_THROW(rig.form.Button14->Click(), ConversionError) << days;
    EXPECT_EQ(rig.writes().size(), written) << days;
    EXPECT_FALSE(rig.form.engine.Running()) << days;

    // The read by months does not use the day count.
    rig.form.Button15->Click();
    // The read by months starts on the same call and sets the gauge's maximum to 1088.
    EXPECT_EQ(rig.form.Gauge1->MaxValue.get(), 1088) << days;
    EXPECT_TRUE(rig.form.engine.Running()) << days;
  }
}

TEST(ArcgsmRead, HangUpDuringAReadEndsTheExchangeBeforeTheEscape) {
  Rig rig;
  rig.Connect();
  rig.form.Button15->Click();
  // Waiting for 100 good replies puts the hang-up in the middle of the read.
  ASSERT_TRUE(rig.loop.runUntil([&] { return rig.form.engine.GoodCount >= 100; }));
  rig.form.Button6->Click();
  // Pressing the hang-up stops the engine at once, before the escape is written.
  EXPECT_FALSE(rig.form.engine.Running());
  EXPECT_EQ(rig.writes().back(), "+++");

  ASSERT_TRUE(rig.loop.runUntil([&] { return !rig.form.MSComm1.PortOpen(); }));
  const auto& w = rig.writes();
  const auto escape = std::find(w.begin(), w.end(), "+++");
  const std::vector<std::string> after(escape + 1, w.end());
  // Only the first "+++" is searched for, and nothing may follow it except these two writes.
  ASSERT_EQ(after.size(), 2u);  // the hang-up command and Stop's request, nothing between
  EXPECT_EQ(after[0], "ATH\r");
  EXPECT_EQ(devlink::FrameFromBytes(after[1])[2], archive::kStop);
  const auto memo = rig.Memo();
  // An interrupted read exports nothing, so the list of written archives never appears.
  EXPECT_EQ(std::find(memo.begin(), memo.end(), "Архивы записаны на диск:"), memo.end());
  EXPECT_EQ(rig.errors, std::vector<std::string>{});
}

TEST(ArcgsmNodes, TheListHoldsTheDirectoryAndAChosenNodeGivesItsNumber) {
  // The directory here uses bare \n line ends, while the end-to-end test uses \r\n. Both are read.
  Rig rig(true,
          "[baza]\nkol_uzlov=2\ntel_1=+79001110001\nname_u1=Котельная №1\n"
          "tel_2=+79001110002\nname_u2=Школа\n");
  auto& form = rig.form;
  EXPECT_EQ(form.ComboBox3->Items.get(), (std::vector<std::string>{"Котельная №1", "Школа"}));
  EXPECT_EQ(form.ComboBox3->Text.get(), "Узел учета");
  EXPECT_EQ(form.Edit1->Text.get(), "+79001234567");

  // Choose(1) picks the second node, and its number replaces the one in the dial field.
  form.ComboBox3->Choose(1);
  EXPECT_EQ(form.Edit1->Text.get(), "+79001110002");
  form.ComboBox3->Type("Школ");  // a typed text chooses no node
  EXPECT_EQ(form.Edit1->Text.get(), "+79001110002");

  form.Button2->Click();
  form.Button5->Click();
  EXPECT_EQ(rig.writes().back(), "+79001110002\r");
  rig.loop.runFor(gsm::kAnswerWaitMs);
  // The simulated modem keeps the last number it was asked to dial.
  EXPECT_EQ(rig.line.modem()->lastDialled(), "+79001110002");
}

TEST(ArcgsmCall, ALineThatBabblesDuringTheAnswerWaitLogsAtMostTheReceiveBuffer) {
  Rig rig(/*modem=*/false);
  rig.form.Button2->Click();
  rig.form.Button5->Click();
  std::string noise;
  while (noise.size() < 70000) noise += "noise\r\n";
  rig.line.line().peerSend(noise);
  rig.loop.runFor(gsm::kAnswerWaitMs);
  const auto memo = rig.Memo();
  // A receive buffer of 1024 bytes holds at most 146 whole 7-byte lines. The 3 extra lines allow
  // for the dial announcement and any partial or empty lines.
  EXPECT_LE(memo.size(), 1024u / 7 + 3);
  EXPECT_EQ(rig.form.StatusBar1->Panels[1].get(),
            "Порт 1: в приёмном буфере больше 1024 байт, лишние отброшены");
  EXPECT_TRUE(rig.form.Button6->Enabled);  // the call goes on
  EXPECT_EQ(rig.errors, std::vector<std::string>{});
}

TEST(ArcgsmNodes, ANumberWithAControlCharacterIsRefusedNamingItsNodeAndNeverSent) {
  struct Case {
    const char* what;
    std::function<void(arcgsm::TForm1&)> choose;
    std::string message;
  };
  // The message numbers nodes from 1, so Choose(1) names node 2. A typed "\r\n" is reported by its
  // first control character, 0x0D.
  const Case cases[] = {
      {"chosen node", [](arcgsm::TForm1& f) { f.ComboBox3->Choose(1); },
       "Номер узла 2 «Насосная» содержит управляющий символ (0x0B) и не набирается"},
      {"typed", [](arcgsm::TForm1& f) { f.Edit1->Text = "+7900\r\nATD1"; },
       "Номер в поле набора содержит управляющий символ (0x0D) и не набирается"},
  };
  for (const auto& c : cases) {
    Rig rig(true, "[baza]\nkol_uzlov=2\nname_u1=Котельная\ntel_1=+79001110001\n"
                  "name_u2=Насосная\ntel_2=+7900\x0b" "1110002\n");
    rig.form.Button2->Click();
    c.choose(rig.form);
    const std::size_t written = rig.writes().size();
    // RunHandler passes the thrown error to the reporter, which puts it in rig.errors instead of
    // letting it escape the test.
    RunHandler([&] { rig.form.Button5->Click(); });
    EXPECT_EQ(rig.errors, std::vector<std::string>{c.message}) << c.what;
    EXPECT_EQ(rig.writes().size(), written) << c.what;
    EXPECT_TRUE(rig.form.Button5->Enabled) << c.what;  // another number may be dialled
  }
}

TEST(ArcgsmNodes, ADirectoryOver1MiBIsRefusedWithAMessageOnceTheWindowRuns) {
  // A line starting with ';' followed by 1 MiB of 'x' pushes the file past the size limit.
  Rig rig(true, "[baza]\nkol_uzlov=1\nname_u1=Узел\ntel_1=1\n;" + std::string(1 << 20, 'x'));
  EXPECT_TRUE(rig.form.ComboBox3->Items.get().empty());
  EXPECT_TRUE(rig.errors.empty());
  // The refusal is reported only once the loop runs its pending tasks, which runFor(0) does.
  rig.loop.runFor(0);
  ASSERT_EQ(rig.errors.size(), 1u);
  EXPECT_NE(rig.errors[0].find("gsm_csd.ini больше 1024 КиБ"), std::string::npos) << rig.errors[0];
}

TEST(ArcgsmNodes, WithoutADirectoryTheListIsEmptyAndTheNumberKeepsItsDefault) {
  Rig rig;
  EXPECT_TRUE(rig.form.ComboBox3->Items.get().empty());
  EXPECT_EQ(rig.form.Edit1->Text.get(), "+79001234567");
  rig.form.ComboBox3->Type("Котельная");
  EXPECT_EQ(rig.form.Edit1->Text.get(), "+79001234567");
}

TEST(ArcgsmWindow, CreationSetsThePickerToTodayAndTheControlsToTheirInitialState) {
  Rig rig;
  auto& form = rig.form;
  EXPECT_EQ(form.Caption.get(), "TM517 АРХИВ GSM(CSD) V2009.08.15");
  EXPECT_EQ(form.ClientWidth, 830);
  EXPECT_EQ(form.ClientHeight, 530);
  // The stamp and the picker come from the virtual clock's starting moment.
  EXPECT_EQ(form.Edit2->Text.get(), "2009_08_15_14_05");
  EXPECT_EQ((std::array<int, 3>{form.PickedYear, form.PickedMonth, form.PickedDay}),
            (std::array<int, 3>{2009, 8, 15}));
  EXPECT_EQ(form.ComboBox2->Text.get(), "1");
  EXPECT_EQ(form.ComboBox2->Items.get(),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "7", "10", "15", "20", "25", "31",
                                      "35"}));
  EXPECT_EQ(form.Button14->Caption.get(), "Считать за интервал");
  EXPECT_EQ((std::pair{form.Button14->Width.get(), form.Button14->Height.get()}),
            (std::pair{187, 39}));
  EXPECT_EQ(form.Button15->Caption.get(), "Считать по месяцам");
  EXPECT_EQ((std::pair{form.Button15->Width.get(), form.Button15->Height.get()}),
            (std::pair{187, 35}));
  EXPECT_FALSE(form.Button11->Visible.get());
  EXPECT_EQ(form.Button11->Caption.get(), "Считать");
  EXPECT_EQ(form.GroupBox2->Caption.get(), "GSM связь (CSD):");
  EXPECT_EQ(form.Label1->Caption.get(), "Узел учета :");
  EXPECT_EQ(form.Button5->Caption.get(), "Соединится");
  EXPECT_EQ(form.Button6->Caption.get(), "Разорвать связь");
  EXPECT_EQ(rig.TimerRunning(), "");

  // Picking a date updates the three Picked fields.
  form.DateTimePicker1->Pick(EncodeDateTime({2010, 2, 3}));
  EXPECT_EQ((std::array<int, 3>{form.PickedYear, form.PickedMonth, form.PickedDay}),
            (std::array<int, 3>{2010, 2, 3}));
}

TEST(ArcgsmCall, ALostPortCancelsTheStepsOfTheCall) {
  Rig rig;
  rig.form.Button2->Click();
  rig.form.Button5->Click();  // dialling: the answer wait runs
  rig.loop.runFor(1000);
  // pull() takes the port away in the middle of the answer wait.
  rig.line.line().pull();     // the USB adapter is pulled out
  const auto writes = rig.writes().size();
  rig.loop.runFor(60000);
  EXPECT_EQ(rig.writes().size(), writes);  // the answer wait did not end on the lost port
  // Over the next 60 s the loss is reported once and no step writes to the lost port. The device
  // commands stay disabled.
  ASSERT_EQ(rig.errors.size(), 1u);        // the loss, reported once
  EXPECT_FALSE(rig.form.Button14->Enabled);
  // After Stop, Start opens the port again without a new error.
  rig.form.Button3->Click();  // Stop and a new Start work once the device is back
  rig.form.Button2->Click();
  EXPECT_TRUE(rig.line.line().portOpen());
  EXPECT_EQ(rig.errors.size(), 1u);
}

TEST(ArcgsmHeadless, AMeterThatStopsAnsweringEndsTheCallWithTheHangUpAndExitStatus3) {
  Rig rig;
  rig.line.meter().setFaults(sim::FaultOptions{0});  // silent from the first request
  rig.form.Edit1->Text = "79001234567";
  app::HeadlessRun run(rig.form, rig.loop);
  // The dial step ends once the hang-up button becomes enabled, which marks a call that is up.
  // Button7's exchange then runs against the silent meter.
  app::Step dial{rig.form.Button5, app::Step::Until::Condition};
  dial.condition = [&] { return rig.form.Button6->Enabled.get(); };
  run.Begin({dial, {rig.form.Button7}});
  ASSERT_TRUE(rig.loop.runUntil([&] { return rig.loop.quitRequested(); }, 120000));
  // A meter that never answers ends the headless run with the no-link exit code. The run still
  // escapes, hangs up and closes the port.
  EXPECT_EQ(rig.loop.exitCode(), app::kExitNoLink);
  const auto& w = rig.writes();
  const auto escape = std::find(w.begin(), w.end(), "+++");
  ASSERT_NE(escape, w.end());
  ASSERT_NE(escape + 1, w.end());
  EXPECT_EQ(*(escape + 1), "ATH\r");
  EXPECT_FALSE(rig.line.line().portOpen());
}
