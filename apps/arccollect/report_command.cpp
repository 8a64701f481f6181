/*
 * Implements arccollect --report: writes a node's period reports from the database with no calls.
 * ReadOptions checks the node, the dates, the period length and the stamp, and RunReportCommand
 * then opens the store read-only and makes sure it knows the node. WritePeriodReport fills a
 * RecordStore for the period and writes the report files, plus CSV files when asked, in one
 * WriteWholeFiles call. RingCollision limits the period so that no two of its days share a day
 * slot of the device archive.
 */
#include "apps/arccollect/report_command.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>

#include "apps/common/extra_exports.h"
#include "apps/common/headless.h"
#include "archive/export_files.h"
#include "archive/range_selection.h"
#include "archive/record_store.h"
#include "collector/reports.h"
#include "export/export.h"
#include "platform/clock.h"
#include "platform/data_dir.h"
#include "platform/errors.h"
#include "platform/whole_files.h"
#include "store/period_report.h"

namespace arccollect {

const char* const kReportForm =
    "--report --node N --from ДАТА --to ДАТА [ПАРАМЕТР]...";

namespace {

constexpr const char* kProgram = "arccollect";
// Exit status when the node is unknown to the database or has no data in the period; no files are
// written then.
constexpr int kExitNoData = 1;
// Options only --report takes; main's parser uses IsReportOption to point them to --report.
constexpr const char* kReportOptions[] = {"--node", "--from", "--to", "--stamp", "--csv"};

std::string IsoText(const store::Date& d) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

// Steps through the encoded date so that month and year ends roll over: 2024-12-31 gives
// 2025-01-01.
store::Date NextDay(const store::Date& d) {
  const platform::DateTime t =
      platform::DecodeDateTime(platform::EncodeDateTime({d.year, d.month, d.day}) + 1);
  return {t.year, t.month, t.day};
}

// The default file name of a period: 2024-03-01 to 2024-03-31 gives "2024_03_01_2024_03_31".
std::string StampOf(const store::Date& from, const store::Date& to) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d_%02d_%02d_%04d_%02d_%02d", from.year, from.month,
                from.day, to.year, to.month, to.day);
  return text;
}

store::Date ParseDate(const std::string& option, const std::string& text) {
  const auto bad = [&] {
    return app::UsageError(option + ": ожидается дата ГГГГ-ММ-ДД, а не «" + text + "»");
  };
  // The shape is checked first, so std::stoi below only ever sees digits.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') throw bad();
  // Indices of the eight digits, skipping the dashes at positions 4 and 7.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') throw bad();
  const store::Date date{std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                         std::stoi(text.substr(8, 2))};
  if (date.month < 1 || date.month > 12 || date.day < 1) throw bad();
  // Round trip through the encoded form: a day past its month's end comes back as another day and
  // is rejected.
  const platform::DateTime back =
      platform::DecodeDateTime(platform::EncodeDateTime({date.year, date.month, date.day}));
  if (back.day != date.day) throw bad();  // 31 April, 30 February
  return date;
}

struct ReportOptions {
  PeriodReport request;
  std::string dataDir, db;
};

ReportOptions ReadOptions(app::Args& args) {
  ReportOptions o;
  bool node = false, from = false, to = false;
  while (!args.done()) {
    const std::string option = args.next();
    // The mode's own flag passes through the parser, since main hands over all the arguments.
    if (option == "--report") continue;
    // The comma operator both marks the option as seen and stores its value.
    if (option == "--node")
      node = true, o.request.node = static_cast<int>(
                       app::WholeNumberOption(option, args.value(option), 1, 1000000));
    else if (option == "--from") from = true, o.request.from = ParseDate(option, args.value(option));
    else if (option == "--to") to = true, o.request.to = ParseDate(option, args.value(option));
    else if (option == "--stamp") o.request.stamp = args.value(option);
    else if (option == "--csv") o.request.csv = true;
    else if (option == "--data-dir") o.dataDir = args.value(option);
    else if (option == "--db") o.db = args.value(option);
    else throw app::UsageError("параметр " + option + " не относится к --report");
  }
  // These three are required, and the range and length checks below depend on all of them.
  if (!node || !from || !to) throw app::UsageError("--report требует --node, --from и --to");
  if (o.request.to < o.request.from) throw app::UsageError("--to раньше, чем --from");
  if (const auto collision = RingCollision(o.request.from, o.request.to))
    throw app::UsageError("--from, --to: " + PeriodTooLongText(*collision, IsoText));
  try {
    // A stamp that cannot be a file name is reported as a usage error naming --stamp.
    archive::CheckFileStamp(o.request.stamp);
  } catch (const platform::FileError& e) {
    throw app::UsageError(std::string("--stamp: ") + e.what());
  }
  return o;
}

bool NodeInDatabase(store::Store& db, int node) {
  const auto fleet = db.fleet();
  return std::any_of(fleet.begin(), fleet.end(),
                     [node](const store::NodeStatus& s) { return s.node == node; });
}

}  // namespace

// Walks every day from `from` to `to` inclusive and maps each day's slot start to the first day
// that took it. A day landing in a taken slot returns the pair (that day, the earlier day);
// nullopt means the period fits the archive.
std::optional<std::pair<store::Date, store::Date>> RingCollision(const store::Date& from,
                                                                 const store::Date& to) {
  std::map<std::size_t, store::Date> slotDays;
  // !(to < day) includes `to` itself and needs only operator<.
  for (store::Date day = from; !(to < day); day = NextDay(day)) {
    const auto [at, fresh] = slotDays.emplace(archive::DaySlotStart(day.month, day.day), day);
    if (!fresh) return std::make_pair(day, at->second);
  }
  return std::nullopt;
}

std::string PeriodTooLongText(const std::pair<store::Date, store::Date>& collision,
                              std::string (*dateText)(const store::Date&)) {
  return "период не длиннее " + std::to_string(kMostPeriodDays) + " дней: день " +
         dateText(collision.first) + " занимает в архиве прибора место дня " +
         dateText(collision.second);
}

app::HelpSection ReportHelp() {
  return {"Отчёты за период из базы (--report)",
          {{"--node N", "узел"},
           {"--from ДАТА", "первый день периода, ГГГГ-ММ-ДД"},
           {"--to ДАТА", "последний день периода (не длиннее " +
                                   std::to_string(kMostPeriodDays) + " дней)"},
           {"--stamp МЕТКА", "имя файлов (по умолчанию ГГГГ_ММ_ДД_ГГГГ_ММ_ДД)"},
           {"--csv", "ещё файлы CSV в csv/"}}};
}

bool IsReportOption(const std::string& option) {
  return std::find(std::begin(kReportOptions), std::end(kReportOptions), option) !=
         std::end(kReportOptions);
}

std::string PeriodReportFolder(const std::string& dataDir, int node) {
  return collector::NodeReportFolder(dataDir, node);
}

// Returns nullopt, writing nothing, when the database has no day of the period. Otherwise it
// returns the folder with the CSV paths and the report paths it wrote.
std::optional<PeriodFiles> WritePeriodReport(store::Store& store, const std::string& dataDir,
                                             const PeriodReport& request) {
  // A stamp left empty falls back to the from-to stamp, so a direct caller gets the same names as
  // the command.
  const std::string stamp = request.stamp.empty() ? StampOf(request.from, request.to)
                                                  : request.stamp;
  archive::CheckFileStamp(stamp);
  archive::RecordStore records;
  const auto placed = store::FillPeriod(store, request.node, request.from, request.to, true, records);
  if (placed.days == 0) return std::nullopt;

  // The monthly reports when the monthly area was ever read, as after a read by months; a
  // report with nothing to print leaves no file. All files are written whole, together.
  const report::ExportOptions options{true, placed.monthSlots > 0, false};
  PeriodFiles written{PeriodReportFolder(dataDir, request.node), {}, {}};
  std::vector<platform::WholeFile> files;
  if (request.reports)
    files = collector::NodeReportFiles(dataDir, request.node, stamp, records.ArchiveValues,
                                       options.monthly);
  if (request.csv) {
    auto csv = app::CsvFiles(store::PeriodSeries(store, request.node, request.from, records, options),
                             written.folder, stamp);
    files.insert(files.end(), std::make_move_iterator(csv.begin()), std::make_move_iterator(csv.end()));
  }
  platform::WriteWholeFiles(files);
  // Each written path under the folder's csv/ counts as CSV; every other path counts as a report.
  for (const auto& file : files)
    (file.path.starts_with(written.folder + "csv/") ? written.csv : written.reports)
        .push_back(file.path);
  return written;
}

int RunReportCommand(int argc, char** argv) {
  ReportOptions o;
  try {
    app::Args args(argc, argv);
    o = ReadOptions(args);
  } catch (const app::UsageError& e) {
    return app::ReportUsage(kProgram, e.what());
  }
  const std::string dataDir = platform::ResolveDataDir(o.dataDir);
  const std::string url = store::DatabaseUrl(o.db, dataDir);
  PeriodReport& request = o.request;
  // The default stamp is set here so the closing memo lines name the same files WritePeriodReport
  // wrote.
  if (request.stamp.empty()) request.stamp = StampOf(request.from, request.to);
  try {
    // Read-only: --report never creates the database or writes to it.
    const auto db = store::OpenStore(url, store::Access::ReadOnly);
    // An unknown node gets its own message, with the database address redacted, and the same exit
    // status as a period without data.
    if (!NodeInDatabase(*db, request.node)) {
      app::Say(kProgram, "узла " + std::to_string(request.node) + " нет в базе " +
                             store::RedactedUrl(url) + ", отчёты не записаны");
      return kExitNoData;
    }
    const auto written = WritePeriodReport(*db, dataDir, request);
    if (!written) {
      std::cerr << kProgram << ": узел " << request.node << ": нет данных за "
                << IsoText(request.from) << " – " << IsoText(request.to)
                << ", отчёты не записаны" << std::endl;
      return kExitNoData;
    }
    // The memo lines come only when report files were written; the CSV paths follow, one per line.
    if (request.reports)
      for (const std::string& line : report::ClosingMemoLines(written->folder, request.stamp))
        std::cout << line << '\n';
    for (const std::string& path : written->csv) std::cout << path << '\n';
    return app::kExitOk;
  } catch (const std::exception& e) {
    std::cerr << kProgram << ": " << e.what() << std::endl;
    return app::kExitUsage;
  }
}

}  // namespace arccollect
