#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Every test runs with a home folder of its own, made empty before it and removed after it:
// HOME, TM517_HOME (the default data folder) and the toolkit's runtime folder of the test and
// of every program it starts point there, so nothing lands in the real home folder.
class OwnHomePerTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tm517_home_XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    home_ = pattern;
    const std::string runtime = home_ + "/run";
    mkdir(runtime.c_str(), 0700);
    setenv("HOME", home_.c_str(), 1);
    setenv("TM517_HOME", (home_ + "/tm517").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  std::string home_;
};

}  // namespace

int main(int argc, char** argv) {
  // Test binaries are also run at build time to list their tests, outside the test
  // environment: window tests need the offscreen platform before any application exists.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new OwnHomePerTest);
  return RUN_ALL_TESTS();
}
