#include "collector/reports.h"

#include "export/export.h"
#include "platform/data_dir.h"

namespace collector {

std::string NodeReportFolder(const std::string& dataDir, int node) {
  return dataDir + "arc/" + std::to_string(node) + "/";
}

std::vector<platform::WholeFile> NodeReportFiles(const std::string& dataDir, int node,
                                                 const std::string& stamp,
                                                 const std::vector<std::uint32_t>& archive,
                                                 bool monthsRead) {
  const std::string folder = NodeReportFolder(dataDir, node);
  for (const char* sub : {"dop/", "graf/"}) platform::MakeFolder(folder + sub);
  const auto texts = report::ExportArchive(archive, {true, monthsRead, false});
  const auto paths = report::ReportPaths(folder, stamp);
  std::vector<platform::WholeFile> files;
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (!texts[i].empty()) files.push_back({paths[i], texts[i]});
  return files;
}

std::vector<std::string> WriteCallReports(const std::string& dataDir, int node,
                                          const std::string& stamp,
                                          const std::vector<std::uint32_t>& archive,
                                          bool monthsRead) {
  const auto files = NodeReportFiles(dataDir, node, stamp, archive, monthsRead);
  platform::WriteWholeFiles(files);
  std::vector<std::string> written;
  for (const auto& file : files) written.push_back(file.path);
  return written;
}

}  // namespace collector
