#pragma once
// The nine reports of a call, as arcgsm writes them after a read, in a folder of the node's
// own: <data folder>/arc/<node number>/ with its dop/ and graf/ beside, the file stamp of the
// call's start. The node's number, never its name, forms the path.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/whole_files.h"

namespace collector {

// The folder of a node's reports, ending in "/".
std::string NodeReportFolder(const std::string& dataDir, int node);

// The report files of the records read (the hourly group, and the monthly one when the
// monthly area was read) in the node's folder, which is made with its dop/ and graf/; a report
// with nothing to print has no file. Throws FileError naming a folder that cannot be made.
std::vector<platform::WholeFile> NodeReportFiles(const std::string& dataDir, int node,
                                                 const std::string& stamp,
                                                 const std::vector<std::uint32_t>& archive,
                                                 bool monthsRead);

// Writes them, all whole or none, replacing the files of the same stamp. Returns the paths
// written; throws FileError naming the file that failed.
std::vector<std::string> WriteCallReports(const std::string& dataDir, int node,
                                          const std::string& stamp,
                                          const std::vector<std::uint32_t>& archive,
                                          bool monthsRead);

}  // namespace collector
