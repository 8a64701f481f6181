#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Every test runs with a home folder of its own, made empty before it and removed after it:
// HOME and TM517_HOME (the default data folder) of the test and of every program it starts
// point there, so nothing lands in the real home folder. The toolkit's runtime folder
// (XDG_RUNTIME_DIR) is one per test program, since an application object may outlive a test.
class OwnHomePerTest : public ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    process_ =
        FreshFolder((std::filesystem::temp_directory_path() / "tm517_test_XXXXXX").string());
    const std::string runtime = process_ + "/run";
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override { Remove(process_); }
  void OnTestStart(const ::testing::TestInfo&) override {
    home_ = FreshFolder(process_ + "/home_XXXXXX");
    setenv("HOME", home_.c_str(), 1);
    setenv("TM517_HOME", (home_ + "/tm517").c_str(), 1);
  }
  void OnTestEnd(const ::testing::TestInfo&) override { Remove(home_); }

  static std::string FreshFolder(std::string pattern) {
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }
  static void Remove(const std::string& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::string process_, home_;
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
