#pragma once
// The reports of a node for any period, from the collection database: the stored day slots
// and month slots go back into a record store, and the archive programs' export makes the
// nine reports of it, byte for byte what one archive read of those days writes. Files are
// written whole or not at all, and a period without data writes nothing.
//
//   arccollect --report --node N --from YYYY-MM-DD --to YYYY-MM-DD [--stamp TEXT] [--csv]
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/common/usage.h"
#include "store/store.h"

namespace arccollect {

struct PeriodReport {
  int node = 0;
  store::Date from, to;  // inclusive
  std::string stamp;     // empty: "<from>_<to>", 2026_11_01_2026_11_30
  bool reports = true;   // the nine reports
  bool csv = false;      // the CSV files beside them
};

// The folder the files of a node's period reports go to: <data-dir>/arc/<node>/.
std::string PeriodReportFolder(const std::string& dataDir, int node);

// What a request wrote.
struct PeriodFiles {
  std::string folder;                     // PeriodReportFolder
  std::vector<std::string> reports, csv;  // the paths written
};

// Writes the files of the request under PeriodReportFolder; nothing when the node has no
// stored day in the period (then no file is written). Throws platform::FileError naming a
// file that cannot be written, store::StoreError (a period longer than the meter's ring).
std::optional<PeriodFiles> WritePeriodReport(store::Store& store, const std::string& dataDir,
                                             const PeriodReport& request);

// The meter's ring of day slots holds four banks of 31 days: a period of at most so many days
// may fit in one read, and fits when no two of its days share a slot.
constexpr int kMostPeriodDays = 4 * 31;
// The first day of the period that takes the slot of an earlier day of it, with that earlier
// day; none when the period fits the ring.
std::optional<std::pair<store::Date, store::Date>> RingCollision(const store::Date& from,
                                                                 const store::Date& to);
// "период не длиннее 124 дней: день 01.05.2026 занимает в архиве прибора место дня
// 01.01.2026", the dates written by `dateText`.
std::string PeriodTooLongText(const std::pair<store::Date, store::Date>& collision,
                              std::string (*dateText)(const store::Date&));

// The usage of --report, for arccollect --help: its form of the command, and its options.
extern const char* const kReportForm;
app::HelpSection ReportHelp();
// Whether an option belongs to --report only.
bool IsReportOption(const std::string& option);

// `arccollect --report ...`: the program's arguments. Returns the exit status:
// 0 written, 1 no data in the period, 2 usage error or a database or file that failed.
int RunReportCommand(int argc, char** argv);

}  // namespace arccollect
