#pragma once
// The month's statement from the collection database, for billing:
//
//   arccollect --statement --month YYYY-MM [--only N,N...] [--csv FILE]
//
// Without a file the table goes to standard output as tab-separated lines with a header.
#include "apps/common/usage.h"

namespace arccollect {

extern const char* const kStatementForm;
app::HelpSection StatementHelp();
int RunStatementCommand(int argc, char** argv);

}  // namespace arccollect
