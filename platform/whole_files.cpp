#include "platform/whole_files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/errors.h"
#include "platform/system_error.h"

namespace platform {
namespace {

// Temporary files are named ".tm517-<process id>-<serial>".
constexpr std::string_view kTemporaryPrefix = ".tm517-";

std::string Why() { return SystemErrorText(errno); }

std::string TemporaryName(const std::string& folder, unsigned serial) {
  return folder + std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-" +
         std::to_string(serial);
}

// The writer of a temporary file's name; nothing for any other name.
std::optional<pid_t> WriterOf(const std::string& name) {
  if (name.rfind(kTemporaryPrefix, 0) != 0) return std::nullopt;
  const std::string rest = name.substr(kTemporaryPrefix.size());
  const auto dash = rest.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size()) return std::nullopt;
  const auto digits = [](const std::string& s) {
    return s.find_first_not_of("0123456789") == std::string::npos;
  };
  const std::string pid = rest.substr(0, dash);
  if (!digits(pid) || !digits(rest.substr(dash + 1)) || pid.size() > 9) return std::nullopt;
  return static_cast<pid_t>(std::stol(pid));
}

bool Running(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// A written temporary file, removed unless it was renamed over its file.
class Staged {
 public:
  explicit Staged(const WholeFile& file) : target_(file.path) {
    const int fd = CreateTemporary();
    bool written = WriteAll(fd, file.bytes) && ::fsync(fd) == 0;
    std::string why = written ? std::string() : Why();
    if (::close(fd) != 0 && written) {
      written = false;
      why = Why();
    }
    if (!written) {
      Discard();
      throw FileError("Ошибка записи в файл " + target_ + ": " + why);
    }
  }
  ~Staged() { Discard(); }
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;

  void Commit() {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
      throw FileError("Не удалось записать файл " + target_ + ": " + Why());
    temporary_.clear();
  }

 private:
  // A new file of a short name of its own beside the target (an existing name is never
  // opened, so no link there is followed); its rights are those a new report file gets.
  int CreateTemporary() {
    static unsigned serial = 0;
    const std::string folder = FolderOf(target_);
    for (;;) {
      temporary_ = TemporaryName(folder, serial++);
      const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) return fd;
      if (errno == EEXIST) continue;
      temporary_.clear();
      throw FileError("Не удалось создать файл " + target_ + ": " + Why());
    }
  }

  static bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
      else if (n < 0 && errno == EINTR) continue;
      else return false;
    }
    return true;
  }

  void Discard() {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
  }

  std::string target_;
  std::string temporary_;
};

}  // namespace

void WriteWholeFiles(const std::vector<WholeFile>& files) {
  std::vector<std::unique_ptr<Staged>> staged;
  for (const auto& file : files) staged.push_back(std::make_unique<Staged>(file));
  for (auto& s : staged) s->Commit();
}

void RemoveAbandonedTemporaries(const std::string& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto writer = WriterOf(it->path().filename().string());
    std::error_code removing;  // a file another cleaner took first is no failure
    if (writer && *writer > 0 && !Running(*writer)) std::filesystem::remove(it->path(), removing);
  }
}

}  // namespace platform
