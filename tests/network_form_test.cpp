// The archive windows on a network link, on virtual time: the time-out threshold that fits
// the link's round trip, the settings of a raw link, and arcgsm without a modem to call.
#include <gtest/gtest.h>

#include <filesystem>

#include "apps/arcgsm/arcgsm_form.h"
#include "apps/arcread/arcread_form.h"
#include "archive/parameter_sheet.h"
#include "link/frames.h"
#include "platform/errors.h"
#include "platform/virtual/virtual_loop.h"
#include "sim/line_sim.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

std::string FreshDataDir() {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const fs::path dir = fs::temp_directory_path() / ("network_form_test_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string() + "/";
}

sim::SimOptions Latency(int ms) {
  sim::SimOptions o;
  o.latencyMs = ms;
  return o;
}

template <class Form>
struct Rig {
  explicit Rig(const std::string& port, int latencyMs = 0)
      : dataDir(FreshDataDir()),
        line(loop, Latency(latencyMs)),
        form(loop, line.factory(), dataDir) {
    SetErrorReporter([this](const Error& e) { errors.push_back(e.what()); });
    form.ComboBox1->Text = port;
  }
  ~Rig() {
    SetErrorReporter([](const Error&) {});
    fs::remove_all(dataDir);
  }
  bool RunToEnd() {
    return loop.runUntil([this] { return !form.engine.Running(); }, 3600000);
  }
  const std::vector<std::string>& writes() { return line.line().writes(); }

  VirtualLoop loop;
  std::string dataDir;
  sim::SimulatedLine line;
  Form form;
  std::vector<std::string> errors;
};

}  // namespace

TEST(NetworkLink, TheThresholdWaitsForTheRoundTripOfTheLink) {
  struct Case {
    const char* port;
    int latencyMs;  // from a request to its reply
    int timeoutMs;  // the operator's threshold; 0: the program's own
    bool resent;    // requests went out again
  };
  const Case cases[] = {
      {"tcp:meter.example:4001", 800, 0, false},  // 2.592 s on a network link
      {"rfc2217:[::1]:4001", 2000, 0, false},
      {"/dev/ttyS0", 800, 0, true},  // 0.1728 s on a serial line
      {"tcp:meter.example:4001", 300, 500, false},
      // Every reply later than the threshold: each one is asked for twice, and the reply to
      // the second asking, arriving after the next request, is never stored in its place.
      {"tcp:meter.example:4001", 800, 500, true},
  };
  for (const auto& c : cases) {
    Rig<arcread::TForm1> rig(c.port, c.latencyMs);
    rig.form.TimeoutMs = c.timeoutMs;
    rig.form.Button2->Click();
    rig.form.Button1->Click();
    ASSERT_TRUE(rig.RunToEnd()) << c.port;
    EXPECT_EQ(rig.form.engine.Resent > 0, c.resent) << c.port << ' ' << c.timeoutMs;
    if (c.timeoutMs == 0 && c.resent) continue;  // a serial threshold on this link: no result
    EXPECT_EQ(rig.form.StatusBar1->Panels[0].get(), "Обмен с прибором завершен") << c.port;
    const auto& params = rig.line.meter().memory().params;
    for (int p = 0; p < archive::kParameterRecords; ++p)
      ASSERT_EQ(rig.form.store.ParamValues[p], params[p])
          << c.port << " time-out " << c.timeoutMs << " record " << p;
    EXPECT_EQ(rig.errors, std::vector<std::string>{}) << c.port;
  }
}

TEST(NetworkLink, RawTcpSaysTheLineSettingsAreTheServersAndRfc2217DoesNot) {
  for (const auto& [port, said] : {std::pair{"tcp:10.0.0.7:4001", true},
                                   {"rfc2217:10.0.0.7:4001", false},
                                   {"/dev/ttyS0", false}}) {
    Rig<arcread::TForm1> rig(port);
    rig.form.Button2->Click();
    EXPECT_EQ(rig.form.StatusBar1->Panels[1].get(), said ? "Скорость линии задаёт сервер" : "")
        << port;
    rig.form.Button3->Click();
  }
}

TEST(ArcgsmNetworkLink, ConnectsWithoutACallAndEndsWithStopInsteadOfAHangUp) {
  Rig<arcgsm::TForm1> rig("tcp:10.0.0.7:4001");
  rig.form.Button2->Click();
  const std::size_t afterStart = rig.writes().size();
  rig.form.Button5->Click();
  // The console-mode request and the commands at once: no dial, no answer wait.
  ASSERT_EQ(rig.writes().size(), afterStart + 1);
  EXPECT_EQ(rig.writes().back(), devlink::AsciiRequest(0, 'F'));
  EXPECT_FALSE(rig.form.Timer3.Enabled());
  EXPECT_TRUE(rig.form.Button6->Enabled.get());
  EXPECT_TRUE(rig.form.Button14->Enabled.get());
  EXPECT_FALSE(rig.form.Button5->Enabled.get());
  EXPECT_EQ(rig.form.Memo1->Lines.all(), std::vector<std::string>{});

  rig.form.Button7->Click();
  ASSERT_TRUE(rig.RunToEnd());
  EXPECT_FALSE(rig.form.Label70->Caption.get().empty());

  // An archive read ends the connection with its reports: Stop, no escape.
  rig.form.ComboBox2->Text = "1";
  rig.form.Button14->Click();
  ASSERT_TRUE(rig.RunToEnd());
  EXPECT_FALSE(rig.form.MSComm1.PortOpen());
  for (const auto& w : rig.writes()) EXPECT_NE(w, "+++");
  EXPECT_EQ(rig.errors, std::vector<std::string>{});

  // "Разорвать связь" is Stop at once.
  rig.form.Button2->Click();
  rig.form.Button5->Click();
  rig.form.Button6->Click();
  EXPECT_FALSE(rig.form.MSComm1.PortOpen());
  EXPECT_TRUE(rig.form.Button2->Enabled.get());
  EXPECT_FALSE(rig.form.Timer4.Enabled());
  EXPECT_NE(rig.writes().back(), "+++");
}
