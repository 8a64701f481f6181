/*
 * Picks the data folder from the command line, the environment or the home folder, and creates
 * folders with std::filesystem, turning its error codes into FileError.
 */
#include "platform/data_dir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/errors.h"

namespace platform {

std::string ResolveDataDir(const std::string& fromCommandLine) {
  std::string dir = fromCommandLine;
  if (dir.empty()) {
    // A variable set to an empty value counts as unset.
    if (const char* env = std::getenv("TM517_HOME"); env && *env) dir = env;
  }
  if (dir.empty()) {
    const char* home = std::getenv("HOME");
    dir = std::string(home && *home ? home : ".") + "/tm517";
  }
  // dir is never empty here, so back() has a character to read.
  if (dir.back() != '/') dir += '/';
  return dir;
}

void EnsureExportFolders(const std::string& dataDir) {
  for (const char* sub : {"arc/dop", "arc/graf"}) MakeFolder(dataDir + sub);
}

void MakeFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw FileError("Не удалось создать папку " + folder + ": " + ec.message());
}

}  // namespace platform
