#pragma once
// The node directory file that arccollect's modes read (gsm_csd.ini of the data folder, or
// --nodes FILE).
#include <string>
#include <vector>

#include "collector/nodes.h"

namespace arccollect {

// The nodes of the directory in `file`; a missing file or one that cannot be read is an
// app::UsageError naming it.
std::vector<collector::Node> DirectoryFileNodes(const std::string& file);

}  // namespace arccollect
