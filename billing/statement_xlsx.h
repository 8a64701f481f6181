#pragma once
// The month's statement as a spreadsheet (XLSX): numbers as numbers with three decimals
// (operating hours with two), the header row frozen, doubtful cells coloured with the reasons
// in a comment.
#include <string>

#include "billing/statement.h"

namespace billing {

// Writes the workbook to `path` whole, or throws std::runtime_error and leaves no file.
void WriteStatementXlsx(const Statement& statement, const std::string& path);

}  // namespace billing
