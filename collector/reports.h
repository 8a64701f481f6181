#pragma once
// The nine reports of a call, as arcgsm writes them after a read, in a folder of the node's
// own: <data folder>/arc/<node number>/ with its dop/ and graf/ beside, the file stamp of the
// call's start. The node's number, never its name, forms the path.
#include <cstdint>
#include <string>
#include <vector>

namespace collector {

// The folder of a node's reports, ending in "/".
std::string NodeReportFolder(const std::string& dataDir, int node);

// Writes the reports of the records read (the hourly group, and the monthly one when the
// monthly area was read). Each file is written whole or not at all, replacing a file of the
// same stamp; a report with nothing to print leaves no file. Returns the paths written;
// throws FileError naming the file that failed.
std::vector<std::string> WriteCallReports(const std::string& dataDir, int node,
                                          const std::string& stamp,
                                          const std::vector<std::uint32_t>& archive,
                                          bool monthsRead);

}  // namespace collector
