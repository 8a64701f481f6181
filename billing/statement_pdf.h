#pragma once
// The month's statement as a printable PDF: A4 landscape, a title with the month and the time
// it was made, page numbers, the doubtful rows shaded with their reasons under them. Needs a
// QGuiApplication (fonts).
#include <string>

#include "billing/statement.h"

namespace billing {

// Writes the PDF to `path` whole, or throws std::runtime_error and leaves no file. `madeAt`
// is the time the title names, as the reader reads it ("13.12.2026 09:15").
void WriteStatementPdf(const Statement& statement, const std::string& madeAt,
                       const std::string& path);

}  // namespace billing
