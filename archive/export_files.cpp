/*
 * Checks names before a read begins and throws a FileError: a file stamp must stay in its folder,
 * and each report name must fit its folder's name limit.
 */
#include "archive/export_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/errors.h"

namespace archive {

void CheckFileStamp(const std::string& stamp) {
  const bool escapes = stamp.find('/') != std::string::npos ||
                       stamp.find("..") != std::string::npos;
  bool control = false;
  // Bytes are unsigned, so bytes from 0x80 up, such as Cyrillic letters, pass.
  for (unsigned char c : stamp) control = control || c < 0x20 || c == 0x7F;
  if (escapes || control)
    throw platform::FileError("Недопустимое имя файла «" + stamp +
                              "»: символы «/», «..» и управляющие символы не допускаются");
}

void CheckReportPaths(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    const std::filesystem::path file(path);
    // A bare name is measured against the current folder.
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    // With no known limit (pathconf gives -1), nothing is checked; with 255, a 256-byte name is
    // refused.
    if (longest > 0 && file.filename().native().size() > static_cast<std::size_t>(longest))
      throw platform::FileError("Не удалось создать файл " + path + ": " +
                                std::strerror(ENAMETOOLONG));
  }
}

}  // namespace archive
