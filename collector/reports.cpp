/*
 * Gives each node a report folder, picks a stamp no earlier call of that node has used, and turns
 * an archive read into report files through report::ExportArchive and platform::WriteWholeFiles.
 * CallReportStamp must run before the files are built, since their paths come from
 * report::ReportPaths with that stamp.
 */
#include "collector/reports.h"

#include <cstdio>
#include <filesystem>

#include "archive/device_clock.h"
#include "export/export.h"
#include "platform/data_dir.h"

namespace collector {

std::string NodeReportFolder(const std::string& dataDir, int node) {
  return dataDir + "arc/" + std::to_string(node) + "/";
}

namespace {

// A stamp counts as taken when any one of its nine paths exists; with the error_code form a path
// whose check fails counts as absent instead of throwing.
bool StampTaken(const std::string& folder, const std::string& stamp) {
  std::error_code ec;
  for (const std::string& path : report::ReportPaths(folder, stamp))
    if (std::filesystem::exists(path, ec)) return true;
  return false;
}

}  // namespace

std::string CallReportStamp(const std::string& dataDir, int node,
                            const platform::DateTime& started) {
  const std::string folder = NodeReportFolder(dataDir, node);
  const std::string minute = archive::FileStamp(started);
  // For a stamp S started at second 5, the names tried are S, then S_05, then S_05_2, S_05_3 and
  // so on.
  if (!StampTaken(folder, minute)) return minute;
  char seconds[8];
  std::snprintf(seconds, sizeof seconds, "_%02d", started.second);
  const std::string stamp = minute + seconds;
  if (!StampTaken(folder, stamp)) return stamp;
  // The loop ends only at the first free name; n starts at 2 because the seconds stamp is the
  // first repeat.
  for (int n = 2;; ++n) {
    const std::string next = stamp + "_" + std::to_string(n);
    if (!StampTaken(folder, next)) return next;
  }
}

void RemoveAbandonedReportFiles(const std::string& dataDir, const std::vector<int>& nodes) {
  // The data folder's own arc/ is swept along with each node's, and each folder with its dop/ and
  // graf/: for two nodes, nine sweeps.
  std::vector<std::string> folders{dataDir + "arc/"};
  for (int node : nodes) folders.push_back(NodeReportFolder(dataDir, node));
  for (const std::string& folder : folders)
    for (const char* sub : {"", "dop/", "graf/"})
      platform::RemoveAbandonedTemporaries(folder + sub);
}

std::vector<platform::WholeFile> NodeReportFiles(const std::string& dataDir, int node,
                                                 const std::string& stamp,
                                                 const std::vector<std::uint32_t>& archive,
                                                 bool monthsRead) {
  const std::string folder = NodeReportFolder(dataDir, node);
  for (const char* sub : {"dop/", "graf/"}) platform::MakeFolder(folder + sub);
  // The hourly group always runs, the monthly one only when that area was read.
  const auto texts = report::ExportArchive(archive, {true, monthsRead, false});
  const auto paths = report::ReportPaths(folder, stamp);
  std::vector<platform::WholeFile> files;
  // Texts and paths are both indexed by ReportFile, so one index pairs them.
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (!texts[i].empty()) files.push_back({paths[i], texts[i]});
  return files;
}

std::vector<std::string> WriteCallReports(const std::string& dataDir, int node,
                                          const std::string& stamp,
                                          const std::vector<std::uint32_t>& archive,
                                          bool monthsRead) {
  // The files are built before any is written, so a folder that cannot be made throws before
  // anything is written.
  const auto files = NodeReportFiles(dataDir, node, stamp, archive, monthsRead);
  platform::WriteWholeFiles(files);
  std::vector<std::string> written;
  for (const auto& file : files) written.push_back(file.path);
  return written;
}

}  // namespace collector
