#pragma once
// Files written whole. Each file goes to a temporary file in its own folder, is flushed to the
// disk and then renamed over its name, so that a reader finds either the complete new file or
// the one that was there, never one cut short. A name that is a symbolic link is replaced by
// the new file; the link's target is not written.
#include <string>
#include <vector>

namespace platform {

struct WholeFile {
  std::string path;
  std::string bytes;
};

// Writes every file: all the temporary files first, then the renames, so that a write that
// fails (a full disk, a file size limit, a folder that is gone) leaves every file as it was.
// A failure is a FileError naming the file and the cause; no temporary file is left behind.
void WriteWholeFiles(const std::vector<WholeFile>& files);

// Removes from a folder the temporary files of writers that are no longer running (a process
// killed between its writes and its renames leaves them). A file of a running process, or of a
// process this one may not signal, stays; so does everything else. A folder that cannot be read
// is left as it is.
void RemoveAbandonedTemporaries(const std::string& folder);

}  // namespace platform
