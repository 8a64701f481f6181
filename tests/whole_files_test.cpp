// Files written whole: a new file, a file replaced, a name that is a symbolic link, and writes
// that fail part of the way through a set (a folder that is gone, a full disk) leave every file
// as it was and no temporary file behind; those of a killed writer are cleared later.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "file_size_limit.h"
#include "platform/errors.h"
#include "platform/whole_files.h"

namespace fs = std::filesystem;
using platform::WholeFile;

namespace {

// Reads in binary mode so that a written \r\n comes back unchanged.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Names are sorted so the comparisons don't depend on directory order. Dot-names are listed too,
// so any leftover temporary file would show up.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A scratch folder named after this process's number. It is emptied on creation in case an earlier
// run left one with the same name, and it is removed with its contents on destruction.
class Folder {
 public:
  Folder() : dir_(fs::temp_directory_path() / ("whole_files_" + std::to_string(getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Folder() { fs::remove_all(dir_); }
  std::string operator/(const std::string& name) const { return (dir_ / name).string(); }
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_;
};

}  // namespace

TEST(WholeFiles, NewAndExistingFilesGetTheWholeNewTextAndNothingElseIsLeft) {
  const Folder f;
  std::ofstream(f / "old.txt") << "an earlier, longer text";
  // The old file is longer than its new text, so reading back «short» shows no tail of the old
  // text survives. An empty text still gives an existing, empty file.
  platform::WriteWholeFiles({{f / "new.txt", "new\r\n"}, {f / "old.txt", "short"}, {f / "e", ""}});
  EXPECT_EQ(ReadFile(f / "new.txt"), "new\r\n");
  EXPECT_EQ(ReadFile(f / "old.txt"), "short");
  EXPECT_EQ(ReadFile(f / "e"), "");
  EXPECT_EQ(Listing(f.path()), (std::vector<std::string>{"e", "new.txt", "old.txt"}));
}

TEST(WholeFiles, ANameThatIsASymbolicLinkIsReplacedAndItsTargetKept) {
  const Folder f;
  std::ofstream(f / "target") << "someone else's file";
  fs::create_symlink(f / "target", f / "report.txt");
  // The name becomes a plain file with the new text, and the file the link pointed to keeps its
  // own.
  platform::WriteWholeFiles({{f / "report.txt", "report"}});
  EXPECT_FALSE(fs::is_symlink(f / "report.txt"));
  EXPECT_EQ(ReadFile(f / "report.txt"), "report");
  EXPECT_EQ(ReadFile(f / "target"), "someone else's file");
}

TEST(WholeFiles, AFailedWriteLeavesEveryFileOfTheSetAsItWas) {
  struct Case {
    const char* what;
    std::function<void(const Folder&)> write;
    std::string message;
  };
  // 10000 bytes is well past the 4096 given to FileSizeLimit, and this case expects a write error.
  const std::string big(10000, 'x');
  const Case cases[] = {
      {"folder gone", [](const Folder& f) {
         // The folder «gone» does not exist, so b fails after a was started. a must still read
         // «old a» afterwards.
         platform::WriteWholeFiles({{f / "a", "new a"}, {f / "gone/b", "new b"}});
       }, "Не удалось создать файл "},
      {"disk full on the second file", [&big](const Folder& f) {
         const FileSizeLimit full(4096);
         platform::WriteWholeFiles({{f / "a", "new a"}, {f / "b", big}});
       }, "Ошибка записи в файл "},
  };
  for (const auto& c : cases) {
    const Folder f;
    std::ofstream(f / "a") << "old a";
    std::ofstream(f / "b") << "old b";
    try {
      c.write(f);
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const platform::FileError& e) {
      // rfind at position 0 is a starts-with test, so the file name and system text after the
      // opening words are not checked.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.what << ": " << e.what();
    }
    EXPECT_EQ(ReadFile(f / "a"), "old a") << c.what;
    EXPECT_EQ(ReadFile(f / "b"), "old b") << c.what;
    EXPECT_EQ(Listing(f.path()), (std::vector<std::string>{"a", "b"})) << c.what;
  }
}

TEST(WholeFiles, ARenameThatFailsIsReportedAndLeavesNoTemporaryFile) {
  const Folder f;
  // b is a folder with something inside, so moving the finished file onto that name fails.
  fs::create_directories(f / "b/inside");  // a folder where the report should go
  try {
    platform::WriteWholeFiles({{f / "a", "new a"}, {f / "b", "new b"}, {f / "c", "new c"}});
    ADD_FAILURE() << "no failure";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Не удалось записать файл " + (f / "b") + ": ", 0), 0u)
        << e.what();
  }
  EXPECT_EQ(ReadFile(f / "a"), "new a");  // each file whole: the new one or none
  EXPECT_TRUE(fs::is_directory(f / "b"));
  // a was put in place before b failed, so it keeps its new text. c is never written, and no
  // temporary file is left behind.
  EXPECT_EQ(Listing(f.path()), (std::vector<std::string>{"a", "b"}));
}

TEST(WholeFiles, TheTemporaryFilesOfWritersNoLongerRunningAreRemovedAndNothingElse) {
  Folder f;
  // A process that has ended: its number is free.
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  int status = 0;
  // Waiting for the child reaps it, so its process number is no longer in use.
  ASSERT_EQ(waitpid(ended, &status, 0), ended);
  // Names are .tm517-, a process number, a dash and a count. The two for the ended process must
  // go. The one for this running process, one with a non-numeric number, one with no number and an
  // ordinary file must stay.
  const std::string dead = ".tm517-" + std::to_string(ended) + "-";
  const std::string alive = ".tm517-" + std::to_string(getpid()) + "-0";
  for (const std::string& name : {dead + "0", dead + "17", alive, std::string(".tm517-x-1"),
                                  std::string(".tm517-") + "-3", std::string("2026_chas.txt")})
    std::ofstream(f.path() / name) << "x";
  platform::RemoveAbandonedTemporaries(f.path().string() + "/");
  EXPECT_EQ(Listing(f.path()), (std::vector<std::string>{".tm517--3", alive, ".tm517-x-1",
                                                         "2026_chas.txt"}));
  platform::RemoveAbandonedTemporaries(f.path().string() + "/no-such-folder/");  // no failure
}
