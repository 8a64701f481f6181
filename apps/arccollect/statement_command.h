#pragma once
// The month's statement from the collection database, for billing:
//
//   arccollect --statement --month YYYY-MM [--only N,N...] [--nodes FILE] [--csv FILE]
//
// Without a file the table goes to standard output as tab-separated lines with a header.
#include <string>
#include <vector>

#include "apps/common/usage.h"
#include "store/store.h"

namespace arccollect {

extern const char* const kStatementForm;
app::HelpSection StatementHelp();
int RunStatementCommand(int argc, char** argv);

// The nodes of the directory in `file` that the statement lists beside those of the database;
// none when the file does not exist and was not named by the operator.
std::vector<store::NodeStatus> StatementDirectory(const std::string& file, bool named);

}  // namespace arccollect
