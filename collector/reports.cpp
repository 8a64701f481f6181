#include "collector/reports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "export/export.h"
#include "platform/errors.h"

namespace collector {
namespace {

constexpr std::string_view kArcFolder = "arc/";

// The file whole under a temporary name, then renamed over the final one.
void WriteWhole(const std::string& path, const std::string& bytes) {
  const std::string part = path + ".part";
  std::FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) throw platform::FileError("Не удалось создать файл " + path + ": " + std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const int why = errno;
  if (std::fclose(f) != 0 || !written) {
    std::remove(part.c_str());
    throw platform::FileError("Ошибка записи в файл " + path + ": " +
                              std::strerror(written ? errno : why));
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    const std::string message = "Ошибка записи в файл " + path + ": " + std::strerror(errno);
    std::remove(part.c_str());
    throw platform::FileError(message);
  }
}

}  // namespace

std::string NodeReportFolder(const std::string& dataDir, int node) {
  return dataDir + std::string(kArcFolder) + std::to_string(node) + "/";
}

std::vector<std::string> WriteCallReports(const std::string& dataDir, int node,
                                          const std::string& stamp,
                                          const std::vector<std::uint32_t>& archive,
                                          bool monthsRead) {
  const report::ExportOptions options{true, monthsRead, false};
  const auto texts = report::ExportArchive(archive, options);
  const std::string folder = NodeReportFolder(dataDir, node);
  std::vector<std::string> written;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].empty()) continue;
    // "arc/dop/" of the data folder is "dop/" of the node's folder.
    const std::string sub = std::string(report::ReportFiles()[i].folder).substr(kArcFolder.size());
    std::error_code ec;
    std::filesystem::create_directories(folder + sub, ec);
    if (ec)
      throw platform::FileError("Не удалось создать папку " + folder + sub + ": " + ec.message());
    const std::string path = folder + sub + stamp + report::ReportFiles()[i].suffix;
    WriteWhole(path, texts[i]);
    written.push_back(path);
  }
  return written;
}

}  // namespace collector
