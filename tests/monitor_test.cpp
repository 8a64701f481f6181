// The live monitor on virtual time: the poll cycle and display of linkmon's window, driven
// through its controls against a small meter on an in-memory line; its headless runner.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "apps/linkmon/headless.h"
#include "apps/linkmon/linkmon_form.h"
#include "link/frames.h"
#include "monitor/display.h"
#include "monitor/poll_cycle.h"
#include "platform/errors.h"
#include "platform/virtual/memory_line.h"
#include "platform/virtual/virtual_loop.h"

using namespace platform;

namespace {

// A meter that answers each value request at once with ">", the seven characters of that
// value's text and three more; values can be left unanswered, given any whole reply or
// answered late once. Behind an echoing adapter every byte sent comes back first.
class ValueMeter {
 public:
  ValueMeter(MemoryLine& line, VirtualLoop& loop) : line_(line), loop_(loop) {
    line.onPeerReceives = [this](const std::string& bytes) { Receive(bytes); };
  }

  std::array<std::string, 12> texts = {"12.3456", "001.234", "     12", "  34567",
                                       "      0", "     42", "      1", "    0,5",
                                       "      1", "      5", "      0", "     25"};
  std::set<char> silentFor;               // commands left unanswered
  std::map<char, std::string> replyFor;   // whole replies instead of the value text
  std::map<char, int> lateOnceMs;         // the next reply this much later
  std::function<int()> delayMs;           // each reply this much later, as the line's latency
  bool adapterEcho = false;

 private:
  void Receive(const std::string& bytes) {
    if (adapterEcho) line_.peerSend(bytes);
    request_ += bytes;
    if (bytes != "\r") return;
    // Seven characters "#", address, command, checksum, CR; the start frame is not one.
    if (request_.size() == 7 && request_[0] == '#') Answer(request_[3]);
    request_.clear();
  }
  void Answer(char command) {
    if (silentFor.count(command)) return;
    if (auto it = replyFor.find(command); it != replyFor.end()) return line_.peerSend(it->second);
    const int number = command <= '9' ? command - '0' : command - 'A' + 10;
    const std::string reply = ">" + texts[static_cast<std::size_t>(number)] + "00\r";
    if (auto late = lateOnceMs.find(command); late != lateOnceMs.end()) {
      loop_.schedule(late->second, [this, reply] { line_.peerSend(reply); });
      lateOnceMs.erase(late);
      return;
    }
    if (const int delay = delayMs ? delayMs() : 0; delay > 0)
      return void(loop_.schedule(delay, [this, reply] { line_.peerSend(reply); }));
    line_.peerSend(reply);
  }
  MemoryLine& line_;
  VirtualLoop& loop_;
  std::string request_;
};

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetErrorReporter([this](const Error& e) { errors.push_back(e.what()); });
  }
  void TearDown() override {
    SetErrorReporter([](const Error& e) { std::cerr << e.what() << '\n'; });
  }

  static void Press(Button& b) { RunHandler([&b] { b.Click(); }); }
  // Presses Start and lets 15 ms pass, so that Ticks(n) at the 500 ms period ends 15 ms after
  // a tick: its request answered and the reply read, the next tick still to come.
  void Start() {
    Press(*form.Button2);
    loop.runFor(15);
  }
  void Ticks(int n) { loop.runFor(500 * n); }
  std::string Panel(int i) const { return form.StatusBar1->Panels[static_cast<std::size_t>(i)]; }
  const monitor::PollState& Poll() const { return form.Poll.State(); }
  std::vector<std::string> DisplayTexts() const {
    std::vector<std::string> texts;
    for (const Label* l : {form.Label1, form.Label2, form.Label5, form.Label12, form.Label6,
                           form.Label7, form.Label8, form.Label13})
      texts.push_back(l->Caption);
    return texts;
  }
  bool Stopped() const {
    return form.Button2->Enabled && !form.Button1->Enabled && form.ComboBox10->Enabled &&
           form.ComboBox11->Enabled && form.ComboBox1->Enabled && !form.Timer1.Enabled() &&
           !form.Timer2.Enabled() && !line.portOpen();
  }

  VirtualLoop loop;
  MemoryLine line{loop};
  ValueMeter meter{line, loop};
  linkmon::TForm1 form{loop, line.factory(), {"1", "2", "sim"}};
  std::vector<std::string> errors;
};

}  // namespace

// --- Poll cycle ---

TEST_F(MonitorTest, FirstTickReportsTheLinkUpAndAsksForValue2) {
  Start();
  EXPECT_EQ(Panel(1), "Статус");
  loop.runFor(486);  // the first tick has run, its reply is not read yet
  EXPECT_EQ(Panel(1), "Связь в норме");
  EXPECT_EQ(form.Gauge1->Progress, 1);
  EXPECT_EQ(form.Gauge1->ForeColor, colors::Navy);
  EXPECT_EQ(Panel(0), "Запрос канала №2");
  EXPECT_EQ(line.writes().back(), "#002B5\r");
  EXPECT_EQ(Poll().ReplyPending, 1);

  loop.runFor(14);
  EXPECT_EQ(Panel(0), "Ответ канала №2");
  EXPECT_EQ(Poll().ReplyPending, 0);
  EXPECT_EQ(Poll().PollValues[2], 12.0);
  EXPECT_TRUE(errors.empty());
}

TEST_F(MonitorTest, StartSendsTheStopFrameThenOneRequestPerTick) {
  form.ComboBox11->Type("257");  // kept modulo 256: address 1
  form.ComboBox10->Choose(4);    // "9600,N,8,1"
  Start();
  ASSERT_EQ(line.writes().size(), 1u);
  EXPECT_EQ(line.writes()[0], std::string("\x23\x01\x03\x00\x00\x00\x00\x00\x00\x34\x0D", 11));
  EXPECT_EQ(line.settings().baud, 9600);
  EXPECT_TRUE(line.rtsOn());

  Ticks(13);
  std::vector<std::string> expected = {line.writes()[0], "#012B6\r"};
  for (char command : std::string("3456789AB012"))
    expected.push_back(devlink::AsciiRequest(1, command));
  EXPECT_EQ(line.writes(), expected);
}

TEST_F(MonitorTest, DisplayRefreshesAfterValue0WithTheValuesOfTheTicksBefore) {
  int refreshes = 0;
  form.Poll.OnDisplayRefreshed = [&refreshes] { ++refreshes; };
  meter.texts[7] = "      0";  // channel 2 in fault
  const std::vector<std::string> initial = {"0", "0", "0", "- ОТКАЗ", "0", "0", "0", "- ОТКАЗ"};
  Start();
  Ticks(10);
  EXPECT_EQ(refreshes, 0);
  EXPECT_EQ(DisplayTexts(), initial);
  EXPECT_EQ(form.Shape1->Brush, colors::Red);

  Ticks(1);  // the eleventh request, for value 0
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(Poll().PointCode1, 1);
  // Value 1 and channel 2's point code are not read yet: its flow is 0, its counter unchanged.
  EXPECT_EQ(DisplayTexts(), (std::vector<std::string>{"12,3456", "1234,567", "10000,5",
                                                      "- НОРМА", "0", "0", "2,5", "- ОТКАЗ"}));
  EXPECT_EQ(form.Shape1->Brush, colors::Lime);
  EXPECT_EQ(form.Shape2->Brush, colors::Red);

  Ticks(12);
  EXPECT_EQ(refreshes, 2);
  EXPECT_EQ(Poll().PointCode2, 2);
  EXPECT_EQ(DisplayTexts(), (std::vector<std::string>{"12,3456", "1234,567", "10000,5",
                                                      "- НОРМА", "1,234", "0,42", "2,5",
                                                      "- ОТКАЗ"}));
  EXPECT_TRUE(errors.empty());
}

TEST_F(MonitorTest, AMissedReplyIsReportedAtTheNextTickWithItsNumber) {
  const std::map<std::string, std::string> cases = {
      {"no reply", ""},
      {"ten characters", ">     4200"},
      {"not a '>' reply", "<     42000"},
  };
  for (const auto& [what, reply] : cases) {
    SCOPED_TRACE(what);
    if (reply.empty()) meter.silentFor = {'5'};
    else meter.replyFor['5'] = reply;
    Start();
    Ticks(4);  // the fourth request, for value 5
    EXPECT_EQ(form.Gauge1->Progress, 4);

    const std::size_t requests = line.writes().size();
    Ticks(1);
    EXPECT_EQ(Panel(1), "Сбой связи канала №5");
    EXPECT_EQ(form.Gauge1->ForeColor, colors::Red);
    EXPECT_EQ(form.Gauge1->Progress, 4);
    EXPECT_EQ(Poll().PollValues[5], 0.0);
    // This tick asks for nothing: a late reply to value 5 would come now.
    EXPECT_EQ(line.writes().size(), requests);

    Ticks(1);
    // What waited was discarded: the reply for value 6 is read whole.
    EXPECT_EQ(Panel(0), "Ответ канала №6");
    EXPECT_EQ(Poll().PollValues[6], 1.0);
    EXPECT_EQ(Panel(1), "Сбой связи канала №5");

    Ticks(1);
    EXPECT_EQ(Panel(1), "Связь в норме");
    EXPECT_EQ(form.Gauge1->ForeColor, colors::Navy);
    EXPECT_EQ(form.Gauge1->Progress, 6);

    Press(*form.Button1);
    meter.silentFor.clear();
    meter.replyFor.clear();
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(MonitorTest, PeriodChangeWhilePollingTakesEffectAtOnce) {
  Start();
  Ticks(1);
  const std::size_t sent = line.writes().size();
  RunHandler([this] { form.RadioButton1->Click(); });
  EXPECT_TRUE(form.RadioButton1->Checked);
  EXPECT_FALSE(form.RadioButton3->Checked);
  EXPECT_EQ(form.Timer1.Interval(), 100);
  loop.runFor(99);
  EXPECT_EQ(line.writes().size(), sent);
  loop.runFor(1);
  EXPECT_EQ(line.writes().size(), sent + 1);
  loop.runFor(100);
  EXPECT_EQ(line.writes().size(), sent + 2);

  RunHandler([this] { form.RadioButton4->Click(); });
  EXPECT_EQ(form.Timer1.Interval(), 1000);
  EXPECT_FALSE(form.RadioButton1->Checked);
  loop.runFor(999);
  EXPECT_EQ(line.writes().size(), sent + 2);
  loop.runFor(1);
  EXPECT_EQ(line.writes().size(), sent + 3);
}

TEST_F(MonitorTest, StopKeepsWhatIsShownAndStartResumesAtValue2) {
  Start();
  Ticks(13);
  const auto shown = DisplayTexts();
  const int gauge = form.Gauge1->Progress;
  const std::size_t sent = line.written().size();

  Press(*form.Button1);
  EXPECT_TRUE(Stopped());
  EXPECT_EQ(line.written().size(), sent);  // nothing is sent at Stop
  loop.runFor(5000);
  EXPECT_EQ(line.written().size(), sent);
  EXPECT_EQ(DisplayTexts(), shown);
  EXPECT_EQ(form.Gauge1->Progress, gauge);
  EXPECT_EQ(Panel(1), "Связь в норме");

  Start();
  EXPECT_EQ(line.writes().back().size(), 11u);
  Ticks(1);
  EXPECT_EQ(line.writes().back(), "#002B5\r");
  EXPECT_EQ(form.Gauge1->Progress, 1);
  EXPECT_EQ(DisplayTexts(), shown);
  EXPECT_TRUE(errors.empty());
}

// --- Faults the monitor survives ---

TEST_F(MonitorTest, AReplyThatIsNoNumberIsShownAndCountsAsMissed) {
  meter.replyFor['3'] = ">0012.34xx\r";         // the "." is the comma only in values 0 and 1
  meter.replyFor['4'] = ">\x1b[31m!!xyz\r";     // line noise is not passed on as it is
  Start();
  Ticks(2);
  EXPECT_EQ(Panel(0), "Ответ канала №3 не число: «0012.34»");
  EXPECT_EQ(Poll().ReplyPending, 1);
  EXPECT_EQ(Poll().PollValues[3], 0.0);

  Ticks(1);
  EXPECT_EQ(Panel(1), "Сбой связи канала №3");
  EXPECT_EQ(form.Gauge1->ForeColor, colors::Red);
  Ticks(1);
  EXPECT_EQ(Panel(0), "Ответ канала №4 не число: «?[31m!!»");
  EXPECT_TRUE(form.Timer1.Enabled());
  EXPECT_TRUE(errors.empty());  // no message box
}

// On a network link a reply may come after the next tick: the ticks ask for nothing until it
// is read, or until the time-out has passed; then it is missed, and whatever comes of it later
// is discarded before the next request.
TEST_F(MonitorTest, OnANetworkLinkASlowReplyIsAwaitedUntilTheTimeOut) {
  form.ComboBox1->Type("tcp:127.0.0.1:4001");
  RunHandler([this] { form.RadioButton1->Click(); });  // 0,1 s
  meter.lateOnceMs = {{'3', 250}, {'5', 2650}};
  Start();
  loop.runFor(200);  // value 3 asked for at 200 ms
  const std::size_t sent = line.writes().size();
  loop.runFor(200);
  EXPECT_EQ(line.writes().size(), sent);
  EXPECT_EQ(Panel(1), "Связь медленнее периода опроса");
  EXPECT_EQ(form.Gauge1->ForeColor, colors::Navy);
  loop.runFor(50);
  EXPECT_EQ(Panel(0), "Ответ канала №3");
  EXPECT_EQ(Poll().PollValues[3], 34567.0);
  loop.runFor(50);  // the next tick asks for value 4
  EXPECT_EQ(line.writes().size(), sent + 1);
  EXPECT_EQ(line.writes().back(), devlink::AsciiRequest(0, '4'));
  EXPECT_EQ(Panel(1), "Связь медленнее периода опроса");
  loop.runFor(100);  // value 5 asked for at 600 ms; value 4 came at once
  EXPECT_EQ(Panel(1), "Связь в норме");

  loop.runFor(2500);  // 2.5 s after the request: still awaited
  EXPECT_EQ(line.writes().size(), sent + 2);
  EXPECT_EQ(Panel(1), "Связь медленнее периода опроса");
  loop.runFor(100);  // 2.6 s: missed
  EXPECT_EQ(Panel(1), "Сбой связи канала №5");
  EXPECT_EQ(line.writes().size(), sent + 2);
  loop.runFor(100);  // the reply came at 2.65 s and is discarded; value 6 is asked for
  EXPECT_EQ(line.writes().back(), devlink::AsciiRequest(0, '6'));
  loop.runFor(20);
  EXPECT_EQ(Poll().PollValues[5], 0.0);
  EXPECT_EQ(Poll().PollValues[6], 1.0);
  EXPECT_TRUE(errors.empty());
}

TEST_F(MonitorTest, DeactivationStopsPolling) {
  Start();
  Ticks(1);
  RunHandler(form.OnDeactivate);
  EXPECT_TRUE(Stopped());
  const std::size_t sent = line.writes().size();
  loop.runFor(5000);
  EXPECT_EQ(line.writes().size(), sent);

  Start();
  Ticks(1);
  EXPECT_EQ(Panel(1), "Связь в норме");
  EXPECT_TRUE(errors.empty());
}

TEST_F(MonitorTest, AStartThatFailsIsReportedAndLeavesTheWindowStopped) {
  struct Case { const char* port; const char* speed; const char* address; const char* message; };
  const Case cases[] = {
      {"1", "115200,N,8,1", "abc", "Адрес прибора: «abc» не является целым числом"},
      {"COM1", "115200,N,8,1", "0",
       "Неверный порт «COM1»: ожидается номер от 1, путь к устройству (/dev/ttyUSB0) или sim"},
      {"1", "9600,X,8,1", "0",
       "Неверные параметры линии «9600,X,8,1»: ожидается скорость,чётность,биты,стоп, "
       "например 9600,N,8,1"},
  };
  for (const auto& c : cases) {
    errors.clear();
    form.ComboBox1->Type(c.port);
    form.ComboBox10->Type(c.speed);
    form.ComboBox11->Type(c.address);
    Start();
    loop.runFor(2000);
    EXPECT_EQ(errors, std::vector<std::string>{c.message});
    EXPECT_TRUE(Stopped()) << c.message;
    EXPECT_TRUE(line.writes().empty()) << c.message;
  }
}

TEST_F(MonitorTest, OnARawTcpLinkTheStatusBarSaysTheServerSetsTheLine) {
  for (const auto& [port, said] : {std::pair{"tcp:10.0.0.7:4001", true},
                                   {"rfc2217:10.0.0.7:4001", false},
                                   {"1", false}}) {
    form.ComboBox1->Type(port);
    Start();
    EXPECT_EQ(Panel(1) == "Скорость линии задаёт сервер", said) << port;
    RunHandler([this] { form.Button1->Click(); });
  }
  EXPECT_TRUE(errors.empty());
}

// A server that set the line otherwise than asked says so through its device: the status bar
// shows it, and polling goes on.
TEST_F(MonitorTest, ALineSetOtherwiseThanAskedIsShownAndPollingGoesOn) {
  SerialDevice* device = nullptr;
  linkmon::TForm1 window(loop, [&](const std::string& port) {
    auto made = line.factory()(port);
    device = made.get();
    return made;
  }, {"1"});
  RunHandler([&window] { window.Button2->Click(); });
  ASSERT_NE(device, nullptr);
  device->onWarning("сервер установил 300 бит/с вместо 9600");
  EXPECT_EQ(window.StatusBar1->Panels[1].get(), "сервер установил 300 бит/с вместо 9600");
  loop.runFor(515);
  EXPECT_EQ(window.StatusBar1->Panels[0].get(), "Ответ канала №2");
  EXPECT_TRUE(window.Poll.Polling());
  EXPECT_TRUE(errors.empty());
}

TEST_F(MonitorTest, ABusyPortIsReportedAndLeavesTheWindowStopped) {
  linkmon::TForm1 busy(loop, [](const std::string&) -> std::unique_ptr<SerialDevice> {
    throw PortError("Не удалось открыть порт /dev/ttyS0: порт занят другой программой");
  }, {"1", "2"});
  RunHandler([&busy] { busy.Button2->Click(); });
  loop.runFor(2000);
  EXPECT_EQ(errors, std::vector<std::string>{
                        "Не удалось открыть порт /dev/ttyS0: порт занят другой программой"});
  EXPECT_TRUE(busy.Button2->Enabled);
  EXPECT_FALSE(busy.Button1->Enabled);
  EXPECT_FALSE(busy.Poll.Polling());
}

TEST_F(MonitorTest, APortLostWhilePollingStopsPollingWithOneReport) {
  Start();
  Ticks(1);
  line.pull();
  loop.runFor(5000);
  EXPECT_EQ(errors, std::vector<std::string>{"Устройство последовательного порта отключено"});
  EXPECT_TRUE(Stopped());

  Start();
  Ticks(1);
  EXPECT_EQ(Panel(1), "Связь в норме");
  EXPECT_EQ(errors.size(), 1u);
}

// --- Reply reading and display ---

TEST(PointCode, FromThePositionOfTheDecimalComma) {
  const std::pair<const char*, int> cases[] = {
      {">12.3456xyz", 1},   // the blank and two digits before it
      {">123.456xyz", 2},
      {">1.23456xyz", 0},
      {">  12345xyz", -3},  // no "." and no ","
      {">  1,234xyz", 2},
      {">1,2.345xyz", 0},   // the first comma counts, not the "." made one
      {">1234567.89", 6},   // a comma past the number text still counts
  };
  for (const auto& [reply, code] : cases) EXPECT_EQ(monitor::PointCode(reply), code) << reply;
}

namespace {

struct Display {
  Label Label1{"Label1", nullptr}, Label2{"Label2", nullptr}, Label5{"Label5", nullptr},
      Label12{"Label12", nullptr}, Label6{"Label6", nullptr}, Label7{"Label7", nullptr},
      Label8{"Label8", nullptr}, Label13{"Label13", nullptr};
  Shape Shape1{"Shape1", nullptr}, Shape2{"Shape2", nullptr};
  monitor::DisplayControls controls() {
    return {Label1, Label2, Label5, Label12, Shape1, Label6, Label7, Label8, Label13, Shape2};
  }
};

}  // namespace

TEST(Display, CounterOperatingTimeAndLamp) {
  struct Case {
    int pointCode;
    double high, low, state, timeHigh, timeLow;
    const char *counter, *time, *lamp;
    Color lampColor;
  };
  const Case cases[] = {
      {2, 12, 34567, 1, 1, 5, "12345,67", "10000,5", "- НОРМА", colors::Lime},
      {5, 0, 42, 0, 0, 25, "420", "2,5", "- ОТКАЗ", colors::Red},
      {1, 12, 34567, -1, 0, 0, "1234,567", "0", "- ОТКАЗ", colors::Red},
      {3, 12, 34567, 0.5, 0, 10, "123456,7", "1", "- НОРМА", colors::Lime},
      {4, 12, 34567, 1, 0, 0, "1234567", "0", "- НОРМА", colors::Lime},
      {0, 12, 34567, 1, 0, 0, "old", "0", "- НОРМА", colors::Lime},   // the box keeps its text
      {6, 12, 34567, 1, 0, 0, "old", "0", "- НОРМА", colors::Lime},
      {-3, 12, 34567, 1, 0, 0, "old", "0", "- НОРМА", colors::Lime},
  };
  for (const auto& c : cases) {
    Display d;
    d.Label2.Caption = "old";
    monitor::PollState poll;
    poll.PointCode1 = c.pointCode;
    poll.PollValues[2] = c.high;
    poll.PollValues[3] = c.low;
    poll.PollValues[6] = c.state;
    poll.PollValues[8] = c.timeHigh;
    poll.PollValues[9] = c.timeLow;
    monitor::RefreshDisplay(poll, d.controls());
    SCOPED_TRACE(c.pointCode);
    EXPECT_EQ(d.Label2.Caption.get(), c.counter);
    EXPECT_EQ(d.Label5.Caption.get(), c.time);
    EXPECT_EQ(d.Label12.Caption.get(), c.lamp);
    EXPECT_EQ(d.Shape1.Brush, c.lampColor);
  }
}

TEST(NumberText, GeneralFormWithTheDecimalComma) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {100, "100"},
      {12345.67, "12345,67"},
      {-2.5, "-2,5"},
      {0.1 + 0.2, "0,3"},  // 15 significant digits hide the binary error
      {1.0 / 3, "0,333333333333333"},
      {123456789.123456789, "123456789,123457"},
      {999999999999999, "999999999999999"},
      {1e15, "1E15"},  // 16 digits before the comma
      {-1.5e20, "-1,5E20"},
      {0.00001, "0,00001"},
      {0.000015, "0,000015"},
      {0.0000099, "9,9E-6"},
      {-1.5e-7, "-1,5E-7"},
      {1e300 * 1e10, "INF"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(monitor::NumberText(value), text) << value;
}

// --- Headless runner ---

namespace {

struct HeadlessResult {
  int status;
  std::string out, err;
};

}  // namespace

class HeadlessTest : public MonitorTest {
 protected:
  HeadlessResult Run(const linkmon::Options& options) {
    std::ostringstream out, err;
    linkmon::HeadlessRun run(form, loop, options, out, err);
    loop.schedule(0, [&run] { run.Begin(); });
    EXPECT_TRUE(loop.runUntil([this] { return loop.quitRequested(); }, 60000));
    return {loop.exitCode(), out.str(), err.str()};
  }
};

TEST_F(HeadlessTest, PrintsOneLinePerRefreshAndStopsAfterTheLast) {
  linkmon::Options options;
  options.speed = "9600,N,8,1";
  options.address = "1";
  options.period = "0,1";
  options.cycles = 2;
  const auto result = Run(options);
  EXPECT_EQ(result.status, linkmon::kExitOk);
  EXPECT_EQ(result.out,
            "12,3456\t1234,567\t10000,5\t- НОРМА\t1,234\t0,42\t2,5\t- НОРМА\n"
            "12,3456\t1234,567\t10000,5\t- НОРМА\t1,234\t0,42\t2,5\t- НОРМА\n");
  // Not on a terminal: the link's state once, no request or reply of a cycle that went well.
  EXPECT_EQ(result.err, "Связь в норме\n");
  EXPECT_TRUE(Stopped());
  EXPECT_EQ(line.settings().baud, 9600);
  EXPECT_EQ(line.writes()[1], devlink::AsciiRequest(1, '2'));
  EXPECT_EQ(form.Timer1.Interval(), 100);
  // The first refresh comes before value 1 was asked for and is not printed: three cycles of
  // twelve ticks at 100 ms, less the value 1 of the last.
  EXPECT_EQ(loop.monotonicMs() / 100, 35);
}

// The first line once showed channel 2 at 0 0: its refresh came before value 1 was asked for.
TEST_F(HeadlessTest, TheFirstLineWaitsForAReplyToEveryValue) {
  struct Case {
    const char* what;
    std::map<char, std::string> replies;
    const char* line;
    std::int64_t ticks;  // when the line is printed: at the second refresh
  };
  const Case cases[] = {
      {"every value a number", {}, "12,3456\t1234,567\t10000,5\t- НОРМА\t1,234\t0,42\t2,5\t- НОРМА\n",
       23},
      // A reply that is no number counts as had; the value stands as it was, here never read.
      {"value 7 no number", {{'7', ">  xyz   00\r"}},
       "12,3456\t1234,567\t10000,5\t- НОРМА\t1,234\t0,42\t2,5\t- ОТКАЗ\n", 25},
  };
  for (const auto& c : cases) {
    VirtualLoop fresh;
    MemoryLine freshLine{fresh};
    ValueMeter freshMeter{freshLine, fresh};
    freshMeter.replyFor = c.replies;
    linkmon::TForm1 window(fresh, freshLine.factory(), {"1"});
    linkmon::Options options;
    options.period = "0,1";
    std::ostringstream out, err;
    linkmon::HeadlessRun run(window, fresh, options, out, err);
    fresh.schedule(0, [&run] { run.Begin(); });
    ASSERT_TRUE(fresh.runUntil([&fresh] { return fresh.quitRequested(); }, 60000)) << c.what;
    EXPECT_EQ(fresh.exitCode(), linkmon::kExitOk) << c.what;
    EXPECT_EQ(out.str(), c.line) << c.what;
    EXPECT_EQ(fresh.monotonicMs() / 100, c.ticks) << c.what;
  }
}

TEST_F(HeadlessTest, ExitsWith3AfterTwoCyclesWithoutAReply) {
  for (char command : std::string("0123456789AB")) meter.silentFor.insert(command);
  linkmon::Options options;
  options.period = "0,1";
  const auto result = Run(options);
  EXPECT_EQ(result.status, linkmon::kExitNoReply);
  EXPECT_EQ(result.out, "");
  const std::string last =
      "linkmon: нет связи: два полных цикла опроса без ответа, прибор с адресом 0 на порту 1 "
      "(/dev/ttyS0), 115200,N,8,1\n";
  EXPECT_EQ(result.err.substr(result.err.size() - last.size()), last);
  EXPECT_TRUE(Stopped());
  EXPECT_EQ(loop.monotonicMs() / 100, 25);  // the first tick finds nothing pending
}

// An echoing adapter returns every request before its reply; a late reply comes after the
// next tick. Neither may move a value into another's field: every line printed is one of a
// direct line's.
TEST(HeadlessLine, EchoesAndLateRepliesGiveTheValuesOfADirectLine) {
  const std::set<std::string> direct = {
      "12,3456\t1234,567\t10000,5\t- НОРМА\t0\t0\t2,5\t- НОРМА",
      "12,3456\t1234,567\t10000,5\t- НОРМА\t1,234\t0,42\t2,5\t- НОРМА"};
  struct Case {
    const char* what;
    std::string speed;
    bool echo;
    std::map<char, int> lateOnceMs;
  };
  const std::map<char, int> late = {{'3', 150}, {'7', 120}, {'B', 199}, {'0', 150}};
  const Case cases[] = {
      {"a direct line", "115200,N,8,1", false, {}},
      {"an echoing adapter", "115200,N,8,1", true, {}},
      {"an echoing adapter at 9600 bit/s", "9600,N,8,1", true, {}},
      {"late replies", "115200,N,8,1", false, late},
      {"late replies through an echoing adapter", "9600,N,8,1", true, late},
  };
  for (const auto& c : cases) {
    VirtualLoop loop;
    MemoryLine line{loop};
    ValueMeter meter{line, loop};
    meter.adapterEcho = c.echo;
    meter.lateOnceMs = c.lateOnceMs;
    linkmon::TForm1 form{loop, line.factory(), {"1", "2", "sim"}};
    linkmon::Options options;
    options.speed = c.speed;
    options.period = "0,1";
    options.cycles = 3;
    std::ostringstream out, err;
    linkmon::HeadlessRun run(form, loop, options, out, err);
    loop.schedule(0, [&run] { run.Begin(); });
    ASSERT_TRUE(loop.runUntil([&loop] { return loop.quitRequested(); }, 60000)) << c.what;
    EXPECT_EQ(loop.exitCode(), linkmon::kExitOk) << c.what << "\n" << err.str();
    std::istringstream lines(out.str());
    int printed = 0;
    for (std::string l; std::getline(lines, l); ++printed) EXPECT_TRUE(direct.count(l)) << c.what << ": " << l;
    EXPECT_EQ(printed, 3) << c.what;
    const bool missed = err.str().find("Сбой связи") != std::string::npos;
    EXPECT_EQ(missed, !c.lateOnceMs.empty()) << c.what;  // a late reply counts as missed
  }
}

// Over a network link text replies come late, some or all of them: each refresh still shows
// what a direct line shows, the status says the link is slower than the period, and the run
// ends by its count; a link whose replies all come after the time-out ends by the give-up.
TEST(HeadlessLine, OnANetworkLinkLateRepliesMakeRefreshesSlowerNeverShifted) {
  const std::string direct = "12,3456\t1234,567\t10000,5\t- НОРМА\t1,234\t0,42\t2,5\t- НОРМА\n";
  struct Case {
    const char* what;
    const char* period;
    std::function<int(std::mt19937&, int reply)> delayMs;
    int status;
    std::int64_t mostMs;  // the run ends within this time
  };
  const Case cases[] = {
      {"every 7th reply 250 ms late", "0,1",
       [](std::mt19937&, int reply) { return reply % 7 == 6 ? 250 : 0; }, linkmon::kExitOk, 8000},
      {"every reply 0 to 260 ms late", "0,1",
       [](std::mt19937& random, int) { return std::uniform_int_distribution(0, 260)(random); },
       linkmon::kExitOk, 20000},
      {"every reply 1.2 s late", "0,5", [](std::mt19937&, int) { return 1200; },
       linkmon::kExitOk, 80000},
      {"every reply 3 s late", "0,5", [](std::mt19937&, int) { return 3000; },
       linkmon::kExitNoReply, 80000},
  };
  for (const auto& c : cases) {
    VirtualLoop loop;
    MemoryLine line{loop};
    ValueMeter meter{line, loop};
    std::mt19937 random(7);
    int replies = 0;
    meter.delayMs = [&] { return c.delayMs(random, replies++); };
    linkmon::TForm1 form{loop, line.factory(), {"1"}};
    linkmon::Options options;
    options.port = "tcp:127.0.0.1:4001";
    options.period = c.period;
    options.cycles = 3;
    std::ostringstream out, err;
    linkmon::HeadlessRun run(form, loop, options, out, err);
    loop.schedule(0, [&run] { run.Begin(); });
    ASSERT_TRUE(loop.runUntil([&loop] { return loop.quitRequested(); }, c.mostMs)) << c.what;
    EXPECT_EQ(loop.exitCode(), c.status) << c.what << "\n" << err.str();
    EXPECT_EQ(out.str(), c.status == linkmon::kExitOk ? direct + direct + direct : "") << c.what;
    EXPECT_NE(err.str().find("Связь медленнее периода опроса"), std::string::npos) << c.what;
  }
}

TEST_F(HeadlessTest, ExitsWith2WhenTheWindowCannotStart) {
  linkmon::Options badPeriod, badPort, badAddress;
  badPeriod.period = "0,3";
  badPort.port = "COM1";
  badAddress.address = "x";
  const std::pair<linkmon::Options, std::string> cases[] = {
      {badPeriod,
       "linkmon: --period: ожидается одно из 0,1 0,2 0,5 1,0, а не «0,3» "
       "(справка: linkmon --help)\n"},
      {badPort,
       "linkmon: Неверный порт «COM1»: ожидается номер от 1, путь к устройству (/dev/ttyUSB0) "
       "или sim\n"},
      {badAddress, "linkmon: Адрес прибора: «x» не является целым числом\n"},
  };
  for (const auto& [options, message] : cases) {
    VirtualLoop fresh;
    std::ostringstream out, err;
    linkmon::TForm1 window(fresh, line.factory(), {"1", "2"});
    linkmon::HeadlessRun run(window, fresh, options, out, err);
    fresh.schedule(0, [&run] { run.Begin(); });
    ASSERT_TRUE(fresh.runUntil([&fresh] { return fresh.quitRequested(); }, 60000));
    EXPECT_EQ(fresh.exitCode(), linkmon::kExitUsage);
    EXPECT_EQ(err.str(), message);
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(window.Poll.Polling());
  }
  EXPECT_TRUE(line.writes().empty());
}

TEST(CommandLine, OptionsAndUsageErrors) {
  using Mode = linkmon::CommandLine::Mode;
  EXPECT_EQ(linkmon::ParseCommandLine({}).mode, Mode::Window);
  // A trace file alone says only where to write: the window opens, as with no option.
  EXPECT_EQ(linkmon::ParseCommandLine({"--trace", "t.txt"}).mode, Mode::Window);
  EXPECT_EQ(linkmon::ParseCommandLine({"--trace", "t.txt", "--cycles", "2"}).mode, Mode::Headless);
  EXPECT_EQ(linkmon::ParseCommandLine({"--port", "sim", "--help"}).mode, Mode::Help);

  const auto line = linkmon::ParseCommandLine(
      {"--port", "/dev/pts/3", "--speed", "9600,N,8,1", "--address", "7", "--period", "0,2",
       "--cycles", "4"});
  EXPECT_EQ(line.mode, Mode::Headless);
  EXPECT_EQ(line.options.port, "/dev/pts/3");
  EXPECT_EQ(line.options.speed, "9600,N,8,1");
  EXPECT_EQ(line.options.address, "7");
  EXPECT_EQ(line.options.period, "0,2");
  EXPECT_EQ(line.options.cycles, 4);
  EXPECT_EQ(linkmon::ParseCommandLine({"--cycles", "2"}).options.port, std::nullopt);

  const std::pair<std::vector<std::string>, std::string> errors[] = {
      {{"--cycles", "x"}, "--cycles: ожидается целое число от 1, а не «x»"},
      {{"--cycles", "0"}, "--cycles: ожидается целое число от 1, а не «0»"},
      {{"--address", "256"}, "--address: ожидается целое число от 0 до 255, а не «256»"},
      {{"--port"}, "у параметра --port нет значения"},
      {{"--baud", "9600"}, "неизвестный параметр «--baud»"},
      {{"sim"}, "неизвестный параметр «sim»"},
  };
  for (const auto& [args, message] : errors) {
    const auto parsed = linkmon::ParseCommandLine(args);
    EXPECT_EQ(parsed.mode, Mode::UsageError) << message;
    EXPECT_EQ(parsed.error, message);
  }
}
