#include "platform/whole_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/errors.h"

namespace platform {
namespace {

std::string Why() { return std::strerror(errno); }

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
      temporary_ = folder + ".tm517-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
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

}  // namespace platform
