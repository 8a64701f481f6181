#pragma once
// The names of a connection's report files. The reports themselves are written whole when an
// export runs (platform/whole_files.h): nothing is created or emptied before, so that a Start
// that fails or a read that is cut short leaves the files of an earlier run as they were.
#include <string>
#include <vector>

namespace archive {

// A file stamp that would put files outside their folder ("/", "..", control characters) is
// refused with a FileError that says why.
void CheckFileStamp(const std::string& stamp);

// Refuses, before a read begins, report names that no export could create: a name too long
// for its folder's file system. A FileError names the file.
void CheckReportPaths(const std::vector<std::string>& paths);

}  // namespace archive
