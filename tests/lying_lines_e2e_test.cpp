// Lines that lie, end to end over network links: tm517sim behind its own TCP listener (raw and
// RFC 2217) or behind ser2net as an adapter that echoes some requests, as a loopback with no
// meter behind it, as another device answering for the address asked; and servers that refuse
// the connection or go away mid-read. Every run ends with the readings of a direct read, or
// with a non-zero exit and a message that says what the line did.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "export/export.h"

namespace fs = std::filesystem;

namespace {

using e2e::ReadFile;

constexpr const char* kMemoryNow = "2026-03-10T12:00";  // the same archive in every simulator
const std::vector<std::string> kForms = {"tcp", "rfc2217"};

std::string Listen(const std::string& form) {
  return form + ":127.0.0.1:" + std::to_string(e2e::FreePort());
}

// The report files of a read under a stamp, in the order of the report files; "" for one
// that is not there.
std::vector<std::string> Reports(const std::string& dir, const std::string& stamp) {
  std::vector<std::string> files;
  for (const auto& f : report::ReportFiles())
    files.push_back(ReadFile(dir + f.folder + stamp + f.suffix));
  return files;
}

// An archive read: arcread's whole archive, or arcgsm's months (no modem on a network link).
e2e::Outcome ReadArchive(const std::string& program, const std::string& port,
                         const std::string& dir, const std::string& stamp,
                         std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--port", port, "--data-dir", dir, "--stamp", stamp};
  args.insert(args.end(), more.begin(), more.end());
  args.push_back(program == "arcread" ? "--read-archive" : "--read-months");
  return e2e::Run(program, args, 180000);
}

bool Says(const e2e::Outcome& o, const std::string& text) {
  return o.err.find(text) != std::string::npos;
}

}  // namespace

// The reports of each program's read of a meter on a clean line, under the stamp "direct".
void ReadDirect(const std::string& dir) {
  const std::string tcp = Listen("tcp");
  e2e::SimProcess sim({"--seed", "11", "--memory-now", kMemoryNow, "--listen", tcp});
  ASSERT_FALSE(sim.path().empty());
  for (const char* program : {"arcread", "arcgsm"}) {
    const auto o = ReadArchive(program, program == std::string("arcread") ? sim.path() : tcp, dir,
                               std::string("direct_") + program);
    ASSERT_EQ(o.exitCode, 0) << program << '\n' << o.err;
  }
  ASSERT_GT(Reports(dir, "direct_arcread")[0].size(), 1000u);
  ASSERT_GT(Reports(dir, "direct_arcgsm")[4].size(), 500u);
}

TEST(LyingLinesE2e, ThroughAnAdapterThatEchoesSomeRequestsTheReportsEqualADirectRead) {
  struct Case {
    const char* program;
    const char* rate;
  };
  // The whole archive where it costs seconds; the months where the echoes hold each reply back.
  const Case cases[] = {{"arcread", "0.01"}, {"arcread", "0.05"}, {"arcgsm", "0.01"},
                        {"arcgsm", "0.05"},  {"arcgsm", "0.5"}};
  const std::string dir = e2e::TempDir("lying_echoes");
  ReadDirect(dir);
  for (const auto& c : cases) {
    const std::string tcp = Listen("tcp"), rfc = Listen("rfc2217");
    e2e::SimProcess sim({"--seed", "11", "--memory-now", kMemoryNow, "--echo-sometimes", c.rate,
                         "--listen", tcp, "--listen", rfc});
    ASSERT_FALSE(sim.path().empty());
    const std::string where = std::string(c.program) + " echo " + c.rate;
    for (const auto& [port, form] : {std::pair{tcp, "tcp"}, std::pair{rfc, "rfc2217"}}) {
      const std::string stamp = std::string(c.program) + "_" + c.rate + "_" + form;
      const auto o = ReadArchive(c.program, port, dir, stamp);
      EXPECT_EQ(o.exitCode, 0) << where << ' ' << port << '\n' << o.err;
      EXPECT_EQ(Reports(dir, stamp), Reports(dir, std::string("direct_") + c.program))
          << where << ' ' << port;
    }
  }
  fs::remove_all(dir);
}

TEST(LyingLinesE2e, ThroughSer2netInFrontOfAnAdapterThatEchoesSomeRequests) {
  const std::string dir = e2e::TempDir("lying_ser2net");
  ReadDirect(dir);
  e2e::SimProcess sim({"--seed", "11", "--memory-now", kMemoryNow, "--echo-sometimes", "0.05"});
  e2e::Ser2net server(sim.path());
  ASSERT_TRUE(server.running());
  for (const auto& [port, stamp] :
       {std::pair{server.tcpPort(), "tcp"}, std::pair{server.rfc2217Port(), "rfc2217"}}) {
    const auto o = ReadArchive("arcgsm", port, dir, stamp);
    EXPECT_EQ(o.exitCode, 0) << port << '\n' << o.err;
    EXPECT_EQ(Reports(dir, stamp), Reports(dir, "direct_arcgsm")) << port;
  }
  fs::remove_all(dir);
}

TEST(LyingLinesE2e, ALoopbackWithNoMeterGivesNoReadingAndSaysWhatTheLineDoes) {
  // It loses what it is sent in its first 0.1 s, as a device server opening its port: the
  // console-mode requests never come back, only the binary ones.
  const std::string dir = e2e::TempDir("lying_loopback");
  const std::string cause = "петля или переходник с эхом без прибора";
  for (const auto& form : kForms) {
    const std::string tcp = Listen(form);
    e2e::SimProcess sim({"--loopback-after", "100", "--listen", tcp});
    const auto values = e2e::Run("arcread", {"--port", tcp, "--timeout", "200", "--data-dir", dir,
                                             "--read-clock", "--read-params"});
    EXPECT_EQ(values.exitCode, 3) << form << '\n' << values.err;
    EXPECT_TRUE(Says(values, cause)) << values.err;
    EXPECT_EQ(values.out, "") << form;  // no clock, no parameter sheet
    for (const char* program : {"arcread", "arcgsm"}) {
      const auto read = ReadArchive(program, tcp, dir, program, {"--timeout", "200"});
      EXPECT_EQ(read.exitCode, 3) << program << ' ' << form << '\n' << read.err;
      EXPECT_TRUE(Says(read, cause)) << read.err;
      EXPECT_EQ(read.out.find("Архивы записаны на диск"), std::string::npos) << read.out;
      for (const auto& report : Reports(dir, program)) EXPECT_EQ(report, "") << program;
    }
  }
  fs::remove_all(dir);
}

TEST(LyingLinesE2e, AnotherDevicesRepliesAreNeverTakenForTheAddressAsked) {
  // A second meter answers requests for address 1 with its own address 2.
  const std::string dir = e2e::TempDir("lying_address");
  const std::string tcp = Listen("tcp"), rfc = Listen("rfc2217");
  e2e::SimProcess sim({"--reply-address", "2", "--listen", tcp, "--listen", rfc});
  for (const auto& port : {tcp, rfc}) {
    const auto o = e2e::Run("arcread", {"--port", port, "--address", "1", "--timeout", "200",
                                        "--data-dir", dir, "--read-clock", "--read-params"});
    EXPECT_EQ(o.exitCode, 3) << port << '\n' << o.err;
    EXPECT_TRUE(Says(o, "на линии отвечает прибор с адресом 2")) << o.err;
    EXPECT_EQ(o.out, "") << port;
    // Address 0 asks whoever is on the line.
    const auto any = e2e::Run("arcread", {"--port", port, "--address", "0", "--data-dir", dir,
                                          "--read-clock"});
    EXPECT_EQ(any.exitCode, 0) << port << '\n' << any.err;
  }
  fs::remove_all(dir);
}

TEST(LyingLinesE2e, AFailedOrLostConnectionSaysOnlyItsOwnMessageWithThePortAsTyped) {
  const std::string dir = e2e::TempDir("lying_connection");
  // Port 9 (discard) is served by nothing here; typed with leading zeros.
  const std::string nobody = "tcp:127.0.0.1:00009";
  for (const char* program : {"arcread", "arcgsm"}) {
    const auto o = e2e::Run(program, {"--port", nobody, "--data-dir", dir, "--read-clock"});
    EXPECT_EQ(o.exitCode, 2) << program << '\n' << o.err;
    EXPECT_TRUE(Says(o, "Не удалось подключиться к " + nobody + ":")) << o.err;
    EXPECT_FALSE(Says(o, "нет ответа")) << o.err;
    EXPECT_FALSE(Says(o, "115200")) << o.err;
  }

  // The server goes away mid-read.
  for (const char* program : {"arcread", "arcgsm"}) {
    const std::string rfc = Listen("rfc2217");
    auto sim = std::make_unique<e2e::SimProcess>(
        std::vector<std::string>{"--baud", "9600", "--listen", rfc});
    e2e::Child read(program, {"--port", rfc, "--data-dir", dir, "--stamp", "cut",
                              program == std::string("arcread") ? "--read-archive"
                                                                : "--read-months"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    sim.reset();
    const auto o = read.wait(20000);
    EXPECT_EQ(o.exitCode, 2) << program << '\n' << o.err;
    EXPECT_TRUE(Says(o, "Связь с " + rfc + " потеряна")) << o.err;
    EXPECT_FALSE(Says(o, "нет ответа")) << o.err;
    for (const auto& report : Reports(dir, "cut")) EXPECT_EQ(report, "") << program;
  }
  fs::remove_all(dir);
}
