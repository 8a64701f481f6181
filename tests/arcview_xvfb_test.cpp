// The fleet window as a real window: an X server (Xvfb) of the test's own on a free display,
// with its own authority file; the window is mapped and exposed there, and what the server's
// screen shows holds the lamps and the charts.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "apps/arcview/viewer_window.h"
#include "arcview_fleet.h"
#include "platform/qt/qt_app.h"

namespace {

constexpr int kFirstDisplay = 90;  // away from the displays of desktops and of xvfb-run (99)
constexpr int kDisplaysTried = 100;
constexpr int kStartMs = 15000;

// An X server on the first free display from kFirstDisplay; stopped when the object goes.
class Xvfb {
 public:
  Xvfb() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tm517-xvfb-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    folder_ = pattern;
    authority_ = folder_ + "/authority";
    std::random_device random;
    char cookie[33];
    for (int i = 0; i < 16; ++i) std::snprintf(cookie + 2 * i, 3, "%02x", random() & 0xFF);
    for (int n = kFirstDisplay; n < kFirstDisplay + kDisplaysTried && pid_ < 0; ++n)
      tryDisplay(n, cookie);
    if (pid_ < 0) throw std::runtime_error("Xvfb did not start on any display from :90");
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(folder_);
  }
  const std::string& display() const { return display_; }
  const std::string& authority() const { return authority_; }

 private:
  // Xvfb writes the display number to the descriptor given with -displayfd once it accepts
  // clients; a display in use makes it exit, and the pipe then ends without a number.
  void tryDisplay(int n, const char* cookie) {
    const std::string name = ":" + std::to_string(n);
    const std::string add = "xauth -q -f '" + authority_ + "' add " + name + " . " + cookie;
    if (std::system(add.c_str()) != 0) throw std::runtime_error("xauth failed");
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("no pipe");
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(ready[1], 3);
      const std::string log = folder_ + "/xvfb.log";
      freopen(log.c_str(), "a", stderr);
      execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", "3", "-nolisten", "tcp", "-auth",
             authority_.c_str(), "-screen", "0", "1920x1080x24", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    pollfd wait{ready[0], POLLIN, 0};
    char number[16] = {};
    const bool started = poll(&wait, 1, kStartMs) == 1 && read(ready[0], number, 15) > 0;
    close(ready[0]);
    if (started) {
      pid_ = pid;
      display_ = name;
      return;
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }

  std::string folder_, authority_, display_;
  pid_t pid_ = -1;
};

bool Holds(const QImage& image, const QColor& color) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y) == color) return true;
  return false;
}

}  // namespace

TEST(ArcviewRealWindow, IsMappedOnAnXServerAndShowsTheFleetsLampsAndCharts) {
  Xvfb server;
  setenv("DISPLAY", server.display().c_str(), 1);
  setenv("XAUTHORITY", server.authority().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  int argc = 1;
  char name[] = "arcview_xvfb_tests";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  platform::PrepareWindowApplication(app);
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");

  viewtest::FleetFolder fleet;
  arcview::ViewerSettings settings;
  settings.dataDir = fleet.dataDir();
  settings.dbUrl = fleet.url();
  auto db = store::OpenStore(fleet.url());
  {
    arcview::ViewerWindow window(*db, settings);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
    window.selectNode(1);
    QTest::qWait(300);  // the server draws what the window sent

    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    std::filesystem::create_directories(TM_ARTIFACTS_DIR);
    screen.save(TM_ARTIFACTS_DIR "/arcview_xvfb.png");
    EXPECT_TRUE(Holds(screen, QColor(0x00, 0xC8, 0x00))) << "a green lamp on the screen";
    EXPECT_TRUE(Holds(screen, QColor(0xE0, 0x00, 0x00))) << "a red lamp on the screen";
    EXPECT_TRUE(Holds(screen, QColor(0x2B, 0x57, 0x9A))) << "channel 1's bars on the screen";
  }
}
