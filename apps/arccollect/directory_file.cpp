/*
 * Reads a node directory file into collector nodes, turning a missing path, a conversion failure
 * or a file error into an app::UsageError that carries the file's name or the error's text.
 */
#include "apps/arccollect/directory_file.h"

#include <filesystem>

#include "apps/common/usage.h"
#include "gsm/node_directory.h"
#include "platform/errors.h"

namespace arccollect {

std::vector<collector::Node> DirectoryFileNodes(const std::string& file) {
  std::error_code ec;
  // The error-code overload does not throw: a directory, an absent path or a failed status lookup
  // all end in the usage error.
  if (!std::filesystem::is_regular_file(file, ec))
    throw app::UsageError("нет справочника узлов " + file);
  try {
    return collector::DirectoryNodes(gsm::ReadNodeDirectory(file));
  } catch (const platform::ConversionError& e) {
    throw app::UsageError(file + ": " + e.what());
  } catch (const platform::FileError& e) {  // a file too large to be a directory
    throw app::UsageError(e.what());
  }
}

}  // namespace arccollect
