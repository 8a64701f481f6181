#pragma once
// The nine reports of a call, as arcgsm writes them after a read, in a folder of the node's
// own: <data folder>/arc/<node number>/ with its dop/ and graf/ beside, the file stamp of the
// call's start. The node's number, never its name, forms the path.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/whole_files.h"

namespace collector {

// The folder of a node's reports, ending in "/".
std::string NodeReportFolder(const std::string& dataDir, int node);

// The stamp of a call's reports: the minute of its start, as arcgsm stamps them; when files of
// that stamp are in the node's folder already (an earlier call in the same minute), the stamp
// with the seconds, and then "_2", "_3"... after it, so that no call's files replace another's
// and a set of files is always one call's.
std::string CallReportStamp(const std::string& dataDir, int node,
                            const platform::DateTime& started);

// Removes the temporary files that writers killed in the middle of a report left in the report
// folders of the data folder and of these nodes.
void RemoveAbandonedReportFiles(const std::string& dataDir, const std::vector<int>& nodes);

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
