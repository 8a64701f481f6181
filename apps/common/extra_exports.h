#pragma once
// The forms of an export beyond the nine reports, on the operator's request: CSV files for
// spreadsheets and SCADA systems, and PNG charts of the increments.
// Like the reports, they are written whole with them (platform/whole_files.h); here they are
// made, and their folders created.
#include <string>
#include <vector>

#include "export/export.h"
#include "platform/whole_files.h"

namespace app {

// csv/<stamp>_hours.csv, _days.csv, _months.csv (the groups that ran) under the folder of the
// reports (the data folder's arc/, or a node's own, with its closing "/"). Throws FileError
// when the folder cannot be made.
std::vector<platform::WholeFile> CsvFiles(const report::ArchiveSeries& series,
                                          const std::string& arcFolder, const std::string& stamp);

// arc/graf/<stamp>_sut_1.png and _sut_2.png (daily increments per channel) and _chas_1.png,
// _chas_2.png (hourly increments of the last days read), when the hourly group ran. Needs a
// GUI application object (the offscreen platform serves). Throws FileError.
std::vector<platform::WholeFile> ChartFiles(const report::ArchiveSeries& series,
                                            const std::string& dataDir, const std::string& stamp);

}  // namespace app
