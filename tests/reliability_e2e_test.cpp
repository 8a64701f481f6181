// End to end over pseudo-terminals, as operators' scripts run the programs: arcread on a faulty
// line writes the reports of the meter's memory or none, a meter pulled away mid-read and a disk
// that fills end the run with a message and exit status 2 and leave no report cut short, and
// every option with a bad value is refused with a message naming it. (arcgsm's call takes 37 s
// of real time: its faulty lines, lost ports and full disks are tested on virtual time.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "archive/range_selection.h"
#include "archive/record_store.h"
#include "e2e_support.h"
#include "export/export.h"
#include "sim/memory_file.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr const char* kWritten = "Архивы записаны на диск:";

std::string ReadFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The reports of the memory a simulator saved as it ended.
std::vector<std::string> ReportsOfSavedMemory(const std::string& memoryFile) {
  auto archive = sim::LoadMemoryFile(memoryFile).archive;
  archive.resize(archive::kStoreCells);
  const auto files = report::ExportArchive(archive, {true, true, true});
  return {files.begin(), files.end()};
}

std::vector<std::string> ReportsIn(const std::string& dataDir, const std::string& stamp) {
  std::vector<std::string> files;
  for (const auto& f : report::ReportFiles())
    files.push_back(ReadFile(dataDir + f.folder + stamp + f.suffix));
  return files;
}

// Status lines of requests sent again: time-outs and bad replies.
int ResentLines(const std::string& err) {
  int n = 0;
  std::istringstream lines(err);
  for (std::string l; std::getline(lines, l);)
    n += l.rfind("Таймаут er=", 0) == 0 || l == "Ошибка КС" || l == "Ответ не на запрос";
  return n;
}

// Every kind of damage to the meter's replies, `rate` in all; late replies come after the
// re-send.
Args Faults(double rate) {
  const std::string each = std::to_string(rate / 5);
  return {"--drop", each, "--corrupt", each, "--partial", each, "--surplus", each,
          "--late", each, "--late-ms", "300"};
}

Args Plus(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(FaultyLineE2e, ArcreadWritesTheReportsOfTheMetersMemoryOrNone) {
  const std::string dir = e2e::TempDir("reliability_e2e_faults");
  const std::string memory = dir + "memory.json";
  e2e::SimProcess sim(Plus({"--seed", "11", "--save-memory", memory}, Faults(0.0025)));
  ASSERT_FALSE(sim.path().empty());
  const auto o = e2e::Run("arcread", {"--port", sim.path(), "--data-dir", dir, "--stamp", "f",
                                      "--read-archive"});
  sim.stop();
  std::printf("whole archive, faults 0.25%%: exit %d, re-sent %d\n", o.exitCode,
              ResentLines(o.err));
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_GT(ResentLines(o.err), 0) << o.err;
  EXPECT_NE(o.out.find(kWritten), std::string::npos);
  EXPECT_EQ(ReportsIn(dir, "f"), ReportsOfSavedMemory(memory));
  fs::remove_all(dir);
}

TEST(FaultyLineE2e, ArcreadShowsTheParameterSheetOfAFaultFreeReadOrNone) {
  const auto read = [](const Args& faults) {
    e2e::SimProcess sim(Plus({"--seed", "11"}, faults));
    return e2e::Run("arcread", {"--port", sim.path(), "--read-params"});
  };
  const auto clean = read({});
  ASSERT_EQ(clean.exitCode, 0) << clean.err;
  std::printf("%5s  %-9s %8s\n", "rate", "outcome", "re-sent");
  for (double rate : {0.01, 0.05, 0.2}) {
    const auto o = read(Faults(rate));
    std::printf("%4.0f%%  %-9s %8d\n", rate * 100, o.exitCode == 0 ? "complete" : "gave up",
                ResentLines(o.err));
    if (o.exitCode == 0) {
      EXPECT_EQ(o.out, clean.out) << rate;
    } else {
      EXPECT_EQ(o.exitCode, 3) << rate << o.err;
      EXPECT_EQ(o.out, "") << rate;
    }
  }
}

namespace {

// The meter's clock as arcread shows it, for each minute from `from` to now.
std::set<std::string> ClockTextsSince(std::time_t from) {
  std::set<std::string> texts;
  for (std::time_t t = from - 60; t <= std::time(nullptr) + 60; t += 30) {
    char text[32];
    std::tm local{};
    localtime_r(&t, &local);
    std::strftime(text, sizeof text, "%Y.%m.%d %H:%M", &local);
    texts.insert(text);
  }
  return texts;
}

// Standard output without the clock's line, which follows the minute.
std::string WithoutClockLine(const std::string& out, const std::set<std::string>& clocks) {
  std::string kept;
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);)
    if (!clocks.count(l)) kept += l + "\n";
  return kept;
}

}  // namespace

// An echoing adapter, a meter that stalls and works off its backlog, a meter that echoes the
// header in part or not at all, late replies: the clock, the parameter sheet and the reports
// are those of a direct read.
TEST(EchoesE2e, ArcreadReadsThroughEchoesStallsAndLateRepliesAsOnADirectLine) {
  const std::string dir = e2e::TempDir("reliability_e2e_echoes");
  const std::string memory = dir + "memory.json";
  const Args sheet = {"--data-dir", dir, "--stamp", "e", "--read-clock", "--read-params"};
  const Args whole = Plus(sheet, {"--read-archive"});
  const auto run = [&](const Args& faults, const Args& actions) {
    e2e::SimProcess sim(Plus({"--seed", "11", "--save-memory", memory}, faults));
    const std::time_t started = std::time(nullptr);
    auto o = e2e::Run("arcread", Plus({"--port", sim.path()}, actions));
    sim.stop();
    const auto clocks = ClockTextsSince(started);
    std::istringstream lines(o.out);
    bool clockShown = false;
    for (std::string l; std::getline(lines, l);) clockShown = clockShown || clocks.count(l);
    EXPECT_TRUE(clockShown) << o.out.substr(0, 200);
    o.out = WithoutClockLine(o.out, clocks);
    return o;
  };
  const auto directSheet = run({}, sheet);
  const auto direct = run({}, whole);
  ASSERT_EQ(direct.exitCode, 0) << direct.err;
  struct Row {
    Args faults;
    bool archive;  // the whole archive too, not only the clock and the sheet
  };
  const Args stall = {"--stall-after", "150", "--stall-ms", "1000"};
  const Row rows[] = {
      {{"--adapter-echo"}, true},
      {{"--adapter-echo", "--echo-pieces", "4", "--baud", "115200"}, false},
      {stall, true},
      {Plus(stall, {"--reply-header", "zero"}), true},
      {{"--adapter-echo", "--reply-header", "other-address", "--late-every", "1000",
        "--late-ms", "180"}, true},
  };
  for (const Row& row : rows) {
    std::string where;
    for (const auto& a : row.faults) where += a + " ";
    const auto started = std::chrono::steady_clock::now();
    const auto o = run(row.faults, row.archive ? whole : sheet);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::printf("%-70s exit %d, re-sent %d, %.1f s\n", where.c_str(), o.exitCode,
                ResentLines(o.err), took.count());
    EXPECT_EQ(o.exitCode, 0) << where << o.err;
    EXPECT_EQ(o.out, row.archive ? direct.out : directSheet.out) << where;
    if (row.archive) {
      EXPECT_TRUE(ReportsIn(dir, "e") == ReportsOfSavedMemory(memory)) << where;
    }
  }
  fs::remove_all(dir);
}

// arcgsm through a modem call to a meter behind an echoing adapter: the months read writes the
// reports of the meter's month area. Takes about 40 s: the answer wait and the hang-up.
TEST(EchoesE2e, ArcgsmReadsTheMonthsThroughAnEchoingAdapter) {
  const std::string dir = e2e::TempDir("reliability_e2e_echoes_gsm");
  const std::string memory = dir + "memory.json";
  e2e::SimProcess sim({"--modem", "--adapter-echo", "--echo-pieces", "2", "--seed", "11",
                       "--save-memory", memory});
  const auto o = e2e::Run("arcgsm", {"--port", sim.path(), "--phone", "79001234567",
                                     "--data-dir", dir, "--stamp", "m", "--read-months"},
                          120000);
  sim.stop();
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(ResentLines(o.err), 0) << o.err;
  // What a months read holds: the month area, nothing else.
  auto archive = sim::LoadMemoryFile(memory).archive;
  archive.resize(archive::kStoreCells);
  for (int p = 0; p < archive::kStoreCells; ++p)
    if (p < archive::kMonthAreaStart || p >= archive::kMonthAreaEnd) archive[p] = 0;
  const auto expected = report::ExportArchive(archive, {true, true, true});
  const auto reports = ReportsIn(dir, "m");
  int written = 0;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (reports[i].empty()) continue;
    ++written;
    EXPECT_TRUE(reports[i] == expected[i]) << "file " << i;
  }
  EXPECT_GE(written, 2);
  fs::remove_all(dir);
}

// The same for linkmon, with channel 2 in fault so that a value taken for the next one would
// show: its flow is 0 and its lamp "- ОТКАЗ", while the values asked for before them (channel
// 1's flow, channel 1's state) are not. A value not read yet also shows 0.
TEST(EchoesE2e, LinkmonPollsThroughAnEchoingAdapterAndLateReplies) {
  struct Row {
    Args faults;
    bool missed;  // late replies, counted as missed
  };
  const Row rows[] = {
      {{}, false},
      {{"--adapter-echo"}, false},
      {{"--adapter-echo", "--echo-pieces", "3", "--baud", "9600"}, false},
      {{"--late-every", "5", "--late-ms", "150"}, true},
      {{"--adapter-echo", "--late-every", "7", "--late-ms", "130"}, true},
  };
  for (const Row& row : rows) {
    std::string where = "linkmon";
    for (const auto& a : row.faults) where += " " + a;
    e2e::SimProcess sim(Plus({"--ch2-fault"}, row.faults));
    const auto o = e2e::Run("linkmon", {"--port", sim.path(), "--cycles", "2", "--period", "0,1"},
                            30000);
    sim.stop();
    EXPECT_EQ(o.exitCode, 0) << where << o.err;
    // A machine under load may miss a reply at 100 ms too; late replies are always missed.
    if (row.missed) {
      EXPECT_NE(o.err.find("Сбой связи"), std::string::npos) << where << o.err;
    }
    std::istringstream lines(o.out);
    int printed = 0;
    for (std::string l; std::getline(lines, l); ++printed) {
      std::vector<std::string> fields;
      std::istringstream split(l);
      for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
      ASSERT_EQ(fields.size(), 8u) << where << ": " << l;
      EXPECT_EQ(fields[4], "0") << where << ": " << l;
      EXPECT_EQ(fields[7], "- ОТКАЗ") << where << ": " << l;
    }
    EXPECT_EQ(printed, 2) << where << o.out;
  }
}

TEST(LostPortE2e, AMeterPulledAwayMidReadEndsTheRunWith2AndNoReports) {
  const std::string dir = e2e::TempDir("reliability_e2e_lost");
  for (const char* program : {"arcread", "linkmon"}) {
    e2e::SimProcess sim({"--latency", "1"});  // a whole read would take 15 s
    const Args args =
        std::string(program) == "arcread"
            ? Args{"--port", sim.path(), "--data-dir", dir, "--stamp", "l", "--read-archive"}
            : Args{"--port", sim.path(), "--cycles", "1000", "--period", "0,1"};
    std::thread pull([&sim] {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      sim.stop();  // its terminal closes, as when a USB adapter is pulled out
    });
    const auto started = std::chrono::steady_clock::now();
    const auto o = e2e::Run(program, args, 20000);
    pull.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << program;
    EXPECT_EQ(o.exitCode, 2) << program << o.err;
    EXPECT_NE(o.err.find("Порт " + sim.path() + " потерян"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find(kWritten), std::string::npos) << program;
  }
  for (const auto& r : ReportsIn(dir, "l")) EXPECT_EQ(r, "");

  e2e::SimProcess back({});  // the device is back
  const auto o = e2e::Run("arcread", {"--port", back.path(), "--data-dir", dir, "--read-clock"});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  fs::remove_all(dir);
}

TEST(DiskFullE2e, ArcreadReportsTheFileExitsWith2AndLeavesTheEarlierReportsWhole) {
  const std::string dir = e2e::TempDir("reliability_e2e_disk");
  const std::string memory = dir + "memory.json";
  e2e::SimProcess sim({"--seed", "11", "--save-memory", memory});
  const Args read = {"--port", sim.path(), "--data-dir", dir, "--stamp", "d", "--read-archive"};
  ASSERT_EQ(e2e::Run("arcread", read).exitCode, 0);
  // The same read again on a full disk: a file size limit, whose signal the program ignores.
  e2e::Launch full;
  full.fileSizeLimit = 4096;
  const auto o = e2e::Run("arcread", read, 60000, full);
  sim.stop();
  EXPECT_EQ(o.exitCode, 2) << o.err;
  EXPECT_NE(o.err.find("Ошибка записи в файл " + dir + "arc/"), std::string::npos) << o.err;
  EXPECT_EQ(o.out.find(kWritten), std::string::npos) << o.out;
  EXPECT_EQ(ReportsIn(dir, "d"), ReportsOfSavedMemory(memory));
  fs::remove_all(dir);
}

TEST(DiskFullE2e, ATraceOnAFullDiskStopsWithOneMessageAndTheWorkGoesOn) {
  e2e::SimProcess sim({});
  const auto o = e2e::Run("arcread", {"--port", sim.path(), "--trace", "/dev/full",
                                      "--read-clock", "--read-params"});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_NE(o.out.find("2.Qmax"), std::string::npos) << o.out;
  const std::string stopped =
      "arcread: Трассировка в файл /dev/full остановлена: на устройстве не осталось места\n";
  const auto first = o.err.find(stopped);
  EXPECT_NE(first, std::string::npos) << o.err;
  EXPECT_EQ(o.err.find(stopped, first + 1), std::string::npos) << o.err;
}

namespace {

struct BadOption {
  Args args;
  std::string cause;  // what the one line on standard error names
};

// Each run exits with status 2, one message naming the cause, and nothing on standard output.
void ExpectRefused(const std::string& program, const std::vector<BadOption>& cases) {
  for (const auto& c : cases) {
    std::string shown = program;
    for (const auto& a : c.args) shown += " '" + a + "'";
    const auto o = e2e::Run(program, c.args, 20000);
    EXPECT_EQ(o.exitCode, 2) << shown << "\n" << o.err;
    EXPECT_NE(o.err.find(c.cause), std::string::npos) << shown << "\n" << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << shown << "\n" << o.err;
    EXPECT_EQ(o.out, "") << shown;
  }
}

// A folder with a regular file in it, for ports and data folders that are no such thing.
struct Scratch {
  Scratch() : dir(e2e::TempDir("reliability_e2e_options")), file(dir + "afile") {
    std::ofstream(file) << "not a device, not a folder";
  }
  ~Scratch() { fs::remove_all(dir); }
  const std::string dir, file;
};

}  // namespace

// Besides: a port that does not exist, unknown options, actions out of order and options
// without their value (arcread_e2e_test.cpp), a trace file that cannot be made (the same).
TEST(BadOptionsE2e, ArcreadRefusesEveryBadValue) {
  const Scratch s;
  const Args read = {"--port", "sim", "--data-dir", s.dir, "--read-clock"};
  ExpectRefused("arcread", {
      {Plus(read, {"--address", "300"}), "«300»"},
      {Plus(read, {"--address", "-1"}), "«-1»"},
      {Plus(read, {"--address", ""}), "--address"},
      {Plus(read, {"--address", "abc"}), "«abc»"},
      {Plus(read, {"--port", "x"}), "«x»"},
      {Plus(read, {"--port", ""}), "«»"},
      {Plus(read, {"--port", s.file}), "Не удалось открыть порт " + s.file},
      {Plus(read, {"--port", "/dev/null"}), "Не удалось открыть порт /dev/null"},
      {Plus(read, {"--speed", "9600,Q,8,1"}), "«9600,Q,8,1»"},
      {Plus(read, {"--speed", "abc"}), "«abc»"},
      {Plus(read, {"--stamp", "a/b"}), "«a/b»"},
      {Plus(read, {"--stamp", ".."}), "«..»"},
      {Plus(read, {"--stamp", "/etc/x"}), "«/etc/x»"},
      {Plus(read, {"--stamp", "a\tb"}), "управляющие"},
      {Plus(read, {"--data-dir", ""}), "--data-dir"},
      {Plus(read, {"--data-dir", s.file + "/sub"}), "Не удалось создать папку " + s.file},
      {{"--port", "sim", "--data-dir", s.dir, "--write-gsm", "日本"}, "«日本»"},
  });
}

// Besides: the number, node, date and day count options and actions out of order
// (arcgsm_e2e_test.cpp); day counts past the ring (range_selection_test.cpp).
TEST(BadOptionsE2e, ArcgsmRefusesEveryBadValue) {
  const Scratch s;
  const Args call = {"--port", "sim", "--data-dir", s.dir, "--phone", "1", "--read-clock"};
  const std::string huge = s.dir + "huge/";  // a node directory of 2 MiB
  fs::create_directories(huge);
  std::ofstream(huge + "gsm_csd.ini") << "[baza]\nkol_uzlov=1\ntel_1=1\n;" << std::string(2 << 20, 'x');
  ExpectRefused("arcgsm", {
      {{"--port", "sim", "--data-dir", huge, "--node", "1", "--read-clock"},
       "Справочник узлов " + huge + "gsm_csd.ini больше 1024 КиБ и не прочитан"},
      {Plus(call, {"--address", "300"}), "«300»"},
      {Plus(call, {"--address", ""}), "--address"},
      {Plus(call, {"--port", "x"}), "«x»"},
      {Plus(call, {"--port", s.file}), "Не удалось открыть порт " + s.file},
      {Plus(call, {"--speed", "abc"}), "«abc»"},
      {Plus(call, {"--stamp", "../x"}), "«../x»"},
      {Plus(call, {"--data-dir", ""}), "--data-dir"},
      {Plus(call, {"--data-dir", s.file + "/sub"}), "Не удалось создать папку " + s.file},
      {Plus(call, {"--phone", "日本"}), "«日本»"},
      {Plus(call, {"--days", "100000000000000000000", "--read-interval"}), "--days"},
  });
}

// Besides: periods, cycle counts, missing values and unknown options (monitor_test.cpp,
// linkmon_e2e_test.cpp).
TEST(BadOptionsE2e, LinkmonRefusesEveryBadValue) {
  const Scratch s;
  const Args poll = {"--port", "sim", "--cycles", "1", "--period", "0,1"};
  ExpectRefused("linkmon", {
      {Plus(poll, {"--address", "300"}), "«300»"},
      {Plus(poll, {"--address", ""}), "«»"},
      {Plus(poll, {"--port", s.file}), "Не удалось открыть порт " + s.file},
      {Plus(poll, {"--port", ""}), "«»"},
      {Plus(poll, {"--speed", "abc"}), "«abc»"},
      {Plus(poll, {"--period", ""}), "«»"},
      {Plus(poll, {"--cycles", "-1"}), "«-1»"},
      {Plus(poll, {"--trace", s.file + "/x"}), s.file + "/x"},
  });
}
