// arcread's window on virtual time against the simulated meter: Start and Stop with their
// control states and files, the console-mode request, the clock, the parameter sheet, the
// whole-archive read and its reports, and an export that cannot be written.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "apps/arcread/arcread_form.h"
#include "archive/device_clock.h"
#include "export/export.h"
#include "link/frames.h"
#include "platform/errors.h"
#include "sim/line_sim.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a missing file gives an empty string, which the archive test's
// non-empty check then catches.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ArcreadRig {
  // The default start time is the PC clock that the clock tests depend on. Form reports go into
  // errors, and Edit2's text becomes the stamp in every report file name.
  explicit ArcreadRig(DateTime now = {2009, 8, 15, 14, 5, 59, 0})
      : loop(now), line(loop), dataDir(MakeDataDir()), form(loop, line.factory(), dataDir) {
    SetErrorReporter([this](const Error& e) { errors.push_back(e.what()); });
    form.Edit2->Text = "stamp";
  }
  ~ArcreadRig() {
    // The reporter is cleared before the rig dies, so a later report cannot push into a destroyed
    // errors vector.
    SetErrorReporter(nullptr);
    fs::remove_all(dataDir);
  }
  static std::string MakeDataDir() {
    // The counter keeps the directories of several rigs in one process apart, and the pid keeps
    // separate test processes apart. The trailing slash is needed because callers append folder
    // names directly.
    static int n = 0;
    const fs::path p = fs::temp_directory_path() /
                       ("arcread_test_" + std::to_string(getpid()) + "_" + std::to_string(++n));
    return p.string() + "/";
  }
  // A click goes through RunHandler, as the other tests' direct clicks do, so the handler runs the
  // way it does in the window.
  void Press(Button* b) { RunHandler([b] { b->Click(); }); }
  // True if the engine stops within limitMs of virtual time, 120000 by default; the callers assert
  // on it.
  bool RunToEnd(std::int64_t limitMs = 120000) {
    return loop.runUntil([this] { return !form.engine.Running(); }, limitMs);
  }
  std::string Binary(std::size_t write) { return line.line().writes().at(write); }

  // Members are initialised in declaration order, and form takes loop, line.factory() and dataDir,
  // so all three must stay declared above form.
  VirtualLoop loop;
  sim::SimulatedLine line;
  std::string dataDir;
  arcread::TForm1 form;
  std::vector<std::string> errors;
};

// One flag per group of controls. lists holds only when all three link combo boxes are enabled,
// and clock only when both clock buttons are.
struct States {
  bool start, stop, lists, archive, write, params, clock, gsmRead;
};

// Button2 is start, Button3 stop, Button11 archive, Button5 write, Button1 params and Button6
// gsmRead.
States StatesOf(arcread::TForm1& f) {
  return {f.Button2->Enabled, f.Button3->Enabled, f.ComboBox10->Enabled && f.ComboBox11->Enabled &&
          f.ComboBox1->Enabled, f.Button11->Enabled, f.Button5->Enabled, f.Button1->Enabled,
          f.Button7->Enabled && f.Button10->Enabled, f.Button6->Enabled};
}

// Compared field by field, so EXPECT_TRUE on == reports a mismatch without naming the field.
bool operator==(const States& a, const States& b) {
  return a.start == b.start && a.stop == b.stop && a.lists == b.lists && a.archive == b.archive &&
         a.write == b.write && a.params == b.params && a.clock == b.clock && a.gsmRead == b.gsmRead;
}

}  // namespace

TEST(Arcread, StartAndStopSetTheControlsFilesAndConsoleMode) {
  ArcreadRig rig;
  const States initial{true, false, true, false, false, false, false, false};
  const States connected{false, true, false, true, true, true, true, true};
  EXPECT_TRUE(StatesOf(rig.form) == initial);
  EXPECT_EQ(rig.form.Edit2->Text.get(), "stamp");

  rig.Press(rig.form.Button2);
  // The streamed message is evaluated only when the assertion fails, so errors[0] is read only
  // when an error exists.
  ASSERT_TRUE(rig.errors.empty()) << rig.errors[0];
  EXPECT_TRUE(StatesOf(rig.form) == connected);
  // The console-mode request twice, before any binary request.
  ASSERT_EQ(rig.line.line().writes().size(), 2u);
  EXPECT_EQ(rig.Binary(0), "#00FC9\r");
  EXPECT_EQ(rig.Binary(1), "#00FC9\r");
  rig.Press(rig.form.Button3);
  EXPECT_TRUE(StatesOf(rig.form) == initial);
  // Reports are written by an export only: a connection without one leaves no file.
  for (const auto& f : report::ReportFiles())
    EXPECT_FALSE(fs::exists(rig.dataDir + f.folder + "stamp" + f.suffix)) << f.suffix;
  EXPECT_FALSE(rig.line.line().portOpen());
  // The third write is Stop's binary frame, with the command at byte 2, the same place
  // ScriptedMeter reads it.
  const auto stop = devlink::FrameFromBytes(rig.Binary(2));
  EXPECT_EQ(stop[2], archive::kStop);
  // The port is already closed here, and the repeated Stop must add no error.
  rig.Press(rig.form.Button3);  // a second Stop does no harm
  EXPECT_TRUE(rig.errors.empty());
}

// "Установить время ПК в прибор" was drawn black beside the navy command buttons.
TEST(Arcread, EveryCommandButtonIsNavyAndTheGsmWriteMaroon) {
  ArcreadRig rig;
  auto& f = rig.form;
  for (Button* b : {f.Button2, f.Button3, f.Button7, f.Button10, f.Button11, f.Button6, f.Button1})
    EXPECT_EQ(b->Font.color, colors::Navy) << b->Caption.get();
  EXPECT_TRUE(f.Button10->Font.underline);
  EXPECT_EQ(f.Button5->Font.color, colors::Maroon);
}

// Each case is a separate rig, so one bad field never affects the next. The message must quote the
// rejected text, Start must stay enabled, and nothing may be opened or written.
TEST(Arcread, FailedStartsLeaveTheWindowStoppedWithAClearMessage) {
  struct Case {
    const char* what;
    std::function<void(arcread::TForm1&)> set;
    const char* message;
  };
  const Case cases[] = {
      {"address", [](arcread::TForm1& f) { f.ComboBox11->Text = "abc"; }, "«abc»"},
      {"speed", [](arcread::TForm1& f) { f.ComboBox10->Text = "9600,Q,8,1"; }, "9600,Q,8,1"},
      {"port", [](arcread::TForm1& f) { f.ComboBox1->Text = "x"; }, "«x»"},
      {"stamp", [](arcread::TForm1& f) { f.Edit2->Text = "../escape"; }, "«../escape»"},
  };
  for (const auto& c : cases) {
    ArcreadRig rig;
    c.set(rig.form);
    rig.Press(rig.form.Button2);
    ASSERT_EQ(rig.errors.size(), 1u) << c.what;
    EXPECT_NE(rig.errors[0].find(c.message), std::string::npos) << rig.errors[0];
    EXPECT_TRUE(rig.form.Button2->Enabled) << c.what;
    EXPECT_FALSE(rig.line.line().portOpen()) << c.what;
    EXPECT_TRUE(rig.line.line().written().empty()) << c.what;
  }
}

TEST(Arcread, SetClockCarriesThePcClockAndReadShowsTheMeterClock) {
  ArcreadRig rig;  // the PC clock reads 2009-08-15 14:05:59
  rig.Press(rig.form.Button2);
  rig.Press(rig.form.Button10);
  ASSERT_TRUE(rig.RunToEnd());
  // Index 2 skips the two console frames. Bytes 5 to 8 are the data field and carry the packed PC
  // clock.
  const auto set = devlink::FrameFromBytes(rig.Binary(2));
  EXPECT_EQ(set[2], archive::kSetClock);
  EXPECT_EQ((std::vector<int>{set[5], set[6], set[7], set[8]}),
            (std::vector<int>{0x6D, 0x4A, 0x21, 0x36}));
  EXPECT_EQ(rig.form.StatusBar1->Panels[0].get(), "Обмен с прибором завершен");
  EXPECT_EQ(rig.form.Label70->Caption.get(), "");  // setting shows nothing

  // The read shows the meter clock to the minute, in the layout that ClockText produces.
  rig.Press(rig.form.Button7);
  ASSERT_TRUE(rig.RunToEnd());
  EXPECT_EQ(rig.form.Label70->Caption.get(), "2009.08.15 14:05");
  EXPECT_EQ(rig.form.Gauge1->Progress.get(), 12800);
  // The gauge is not cleared when the read finishes but only when the loop runs on.
  rig.loop.runFor(500);
  EXPECT_EQ(rig.form.Gauge1->Progress.get(), 0);  // emptied half a second after the display
}

TEST(Arcread, ClockTexts) {
  // The decimal digits split as YYMMDDhhmm plus 2000 to the year, with no range check. For
  // example, 4294967295 gives year 42, month 94, day 96, hour 72 and minute 95.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {908151405, "2009.08.15 14:05"}, {1001010000, "2010.01.01 00:00"},
      {4294967295u, "2042.94.96 72:95"}, {0, "2000.00.00 00:00"}, {1001010905, "2010.01.01 09:05"}};
  for (const auto& [packed, text] : cases) EXPECT_EQ(archive::ClockText(packed), text);
  // PackClock drops the seconds and milliseconds: 14:05:59 packs to ...1405.
  EXPECT_EQ(archive::PackClock({2009, 8, 15, 14, 5, 59, 0}), 908151405u);
  // FileStamp pads every field to two digits and joins them with underscores.
  EXPECT_EQ(archive::FileStamp({2009, 8, 15, 9, 5, 0, 0}), "2009_08_15_09_05");
}

TEST(Arcread, ParameterReadAppendsTheSheetOfTheMetersRecords) {
  ArcreadRig rig;
  rig.Press(rig.form.Button2);
  rig.Press(rig.form.Button1);
  ASSERT_TRUE(rig.RunToEnd());
  rig.Press(rig.form.Button1);
  ASSERT_TRUE(rig.RunToEnd());
  const auto& lines = rig.form.Memo1->Lines;
  // Each read appends a 12-line sheet, so the second header is at index 12.
  ASSERT_EQ(lines.size(), 24u);  // two sheets, one under the other
  EXPECT_EQ(lines[0], "                1-канал  2-канал");
  EXPECT_EQ(lines[12], lines[0]);
  EXPECT_EQ(lines[1].rfind("2.Qmax,м3*час=  ", 0), 0u);
  const auto params = rig.line.meter().memory().params;
  // The store's first 200 parameter values must match the meter's memory one for one.
  for (int p = 0; p < 200; ++p) EXPECT_EQ(rig.form.store.ParamValues[p], params[p]) << p;
}

TEST(Arcread, WholeArchiveReadWritesTheReportsOfTheMetersMemoryThenStops) {
  ArcreadRig rig;
  rig.Press(rig.form.Button2);
  rig.Press(rig.form.Button11);
  // The whole-archive read ends in Stop, so a closed port marks its end.
  ASSERT_TRUE(rig.loop.runUntil([&] { return !rig.line.line().portOpen(); }, 120000));
  EXPECT_TRUE(rig.errors.empty());
  EXPECT_TRUE(rig.form.Button2->Enabled);  // Stop ran

  std::vector<std::uint32_t> meter = rig.line.meter().memory().archive;
  // resize pads the meter memory with zeros, or cuts it, to the store's cell count so it matches
  // what was read.
  meter.resize(archive::kStoreCells);
  const auto expected = report::ExportArchive(meter, {true, true, true});
  const auto& files = report::ReportFiles();
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Each report's text must equal what ExportArchive builds from the same memory.
    const std::string content = ReadFile(rig.dataDir + files[i].folder + "stamp" + files[i].suffix);
    EXPECT_FALSE(content.empty()) << files[i].suffix;
    EXPECT_EQ(content, expected[i]) << files[i].suffix;
  }
  const auto& lines = rig.form.Memo1->Lines;
  // One heading followed by one line per report file, each giving its full path.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Архивы записаны на диск:");
  EXPECT_EQ(lines[1], rig.dataDir + "arc/stamp_chas.txt -часовой");
  EXPECT_EQ(lines[3], rig.dataDir + "arc/stamp_mes.txt - месячный");
  EXPECT_EQ(rig.form.StatusBar1->Panels[1].get(), "Архивы записаны на диск");
}

// A server that set the line otherwise than asked says so through the port: the status bar
// shows it, as linkmon's does.
TEST(Arcread, ALineSetOtherwiseThanAskedIsShownInTheStatusBar) {
  VirtualLoop loop({2009, 8, 15, 14, 5, 59, 0});
  sim::SimulatedLine line(loop);
  SerialDevice* device = nullptr;
  // The factory wrapper keeps a pointer to the device made for the port, so the test can raise a
  // warning on it after Start.
  arcread::TForm1 form(loop, [&](const std::string& port) {
    auto made = line.factory()(port);
    device = made.get();
    return made;
  }, ArcreadRig::MakeDataDir());
  RunHandler([&form] { form.Button2->Click(); });
  ASSERT_NE(device, nullptr);
  // The warning is passed to the second status panel word for word.
  device->onWarning("сервер установил 300 бит/с вместо 9600");
  EXPECT_EQ(form.StatusBar1->Panels[1].get(), "сервер установил 300 бит/с вместо 9600");
}

TEST(Arcread, AnExportThatCannotBeWrittenIsReportedAndStopStillRuns) {
  ArcreadRig rig;
  rig.Press(rig.form.Button2);
  rig.Press(rig.form.Button11);
  // The file size limit is set only once RecordPos passes 12790, so the earlier reading runs
  // without it.
  ASSERT_TRUE(rig.loop.runUntil([&] { return rig.form.engine.RecordPos > 12790; }, 120000));
  // A full disk, as a file size limit: writes beyond 4 KiB fail.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered, so the old limit can be restored afterwards.
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  // The result of the wait is not asserted; the checks below show whether Stop ran.
  rig.loop.runUntil([&] { return !rig.line.line().portOpen(); }, 10000);
  // The limits are restored before any assertion, so the framework's own output and the rig's
  // cleanup run without the limit.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_FALSE(rig.errors.empty());
  EXPECT_NE(rig.errors[0].find("Ошибка записи в файл"), std::string::npos) << rig.errors[0];
  EXPECT_TRUE(rig.form.Button2->Enabled);  // Stop ran all the same
  EXPECT_FALSE(rig.line.line().portOpen());
  EXPECT_TRUE(rig.form.Memo1->Lines.size() == 0u);  // no report is claimed as written
  EXPECT_NE(rig.form.StatusBar1->Panels[1].get(), "Архивы записаны на диск");
}

TEST(Arcread, GsmSettingsWriteSendsFortyCharactersAndReadLogsThem) {
  ArcreadRig rig;
  rig.Press(rig.form.Button2);
  rig.form.Edit1->Text = "2+79990000001+79990000002+7999";  // 30 characters: the rest as blanks
  rig.Press(rig.form.Button5);
  ASSERT_TRUE(rig.RunToEnd());
  std::string sent;
  // The loop starts at 2 to skip the console frames. Each write then carries one character in byte
  // 5, at positions 3900, 3901 and so on.
  for (std::size_t i = 2; i < rig.line.line().writes().size(); ++i) {
    const auto f = devlink::FrameFromBytes(rig.Binary(i));
    EXPECT_EQ(f[2], archive::kWriteGsm);
    EXPECT_EQ(f[3] | f[4] << 8, 3900 + static_cast<int>(i - 2));
    sent += static_cast<char>(f[5]);
  }
  EXPECT_EQ(sent, "2+79990000001+79990000002+7999          ");
  rig.Press(rig.form.Button6);
  ASSERT_TRUE(rig.RunToEnd());
  ASSERT_EQ(rig.form.Memo1->Lines.size(), 1u);
  // The logged line is compared exactly, trailing blanks included.
  EXPECT_EQ(rig.form.Memo1->Lines[0], "Параметры GSM =2+79990000001+79990000002+7999       ");
}
