/*
 * Turns the archive area into the nine text reports, into rows of numbers for other forms, and
 * into the paths and log lines that name the reports. In each group the counter file's writer also
 * fills an ExportTable. The table is then ordered and walked: once for the hours and, in the
 * hourly group, once more for the days. The graphs and the remaining files are written from those
 * walks. A store shorter than the archive area is padded with zeros first.
 */
#include "export/export.h"

#include <span>
#include <string_view>

#include "export/writers.h"

namespace report {
namespace {

using Files = std::array<std::string, kReportFileCount>;

std::string& FileText(Files& files, ReportFile file) {
  return files[static_cast<std::size_t>(file)];
}

void WriteHourlyGroup(std::span<const std::uint32_t> cells, bool codeIsFactor, Files& files) {
  ExportTable table;
  // Room for 24 rows per day slot.
  table.reserve(kDaySlots * 24);
  FileText(files, ReportFile::HourCounter) = WriteHourCounterFile(cells, codeIsFactor, table);
  // WalkPass reads the table in order, so OrderTable must run after the counter file has filled
  // it.
  OrderTable(table);
  const Pass hours = WalkPass(table, false);
  FileText(files, ReportFile::Hour) = WriteHourFile(hours);
  const auto scales = HourlyScales(hours);
  FileText(files, ReportFile::HourGraph1) = WriteHourGraph(hours, 0, scales[0]);
  FileText(files, ReportFile::HourGraph2) = WriteHourGraph(hours, 1, scales[1]);
  const Pass days = WalkPass(table, true);
  FileText(files, ReportFile::Day) = WriteDayFile(days);
  // The day graphs take 24 times each channel's hourly scale.
  FileText(files, ReportFile::DayGraph1) = WriteDayGraph(days, 0, 24 * scales[0]);
  FileText(files, ReportFile::DayGraph2) = WriteDayGraph(days, 1, 24 * scales[1]);
}

void WriteMonthlyGroup(std::span<const std::uint32_t> cells, Files& files) {
  ExportTable table;
  FileText(files, ReportFile::MonthCounter) = WriteMonthCounterFile(cells, table);
  OrderTable(table);
  FileText(files, ReportFile::Month) = WriteMonthFile(WalkPass(table, false));
}

}  // namespace

const std::array<ReportFileInfo, kReportFileCount>& ReportFiles() {
  // The order of these entries follows ReportFile. The folders are relative to the data folder.
  static constexpr std::array<ReportFileInfo, kReportFileCount> kFiles = {{
      {"arc/dop/", "_sch.txt"},
      {"arc/", "_chas.txt"},
      {"arc/", "_sut.txt"},
      {"arc/dop/", "_sch_mes.txt"},
      {"arc/", "_mes.txt"},
      {"arc/graf/", "_chas_1.txt"},
      {"arc/graf/", "_chas_2.txt"},
      {"arc/graf/", "_sut_1.txt"},
      {"arc/graf/", "_sut_2.txt"},
  }};
  return kFiles;
}

const ReportFileInfo& ReportFileOf(ReportFile file) {
  return ReportFiles()[static_cast<std::size_t>(file)];
}

std::array<std::string, kReportFileCount> ReportPaths(const std::string& arcFolder,
                                                      const std::string& stamp) {
  constexpr std::string_view kArc = "arc/";
  std::array<std::string, kReportFileCount> paths;
  for (std::size_t i = 0; i < kReportFileCount; ++i) {
    const std::string_view folder = ReportFiles()[i].folder;
    // Each folder loses its leading "arc/", so only dop/, graf/ or nothing goes under arcFolder.
    // For example, with "data/arc/5/" and stamp S, Day gives "data/arc/5/S_sut.txt" and
    // HourCounter gives "data/arc/5/dop/S_sch.txt".
    paths[i] = arcFolder + std::string(folder.substr(kArc.size())) + stamp + ReportFiles()[i].suffix;
  }
  return paths;
}

namespace {

// The archive area of a store; a store shorter than it reads as zeros past its end: no data.
std::span<const std::uint32_t> ArchiveArea(const std::vector<std::uint32_t>& archiveValues,
                                           std::vector<std::uint32_t>& padded) {
  // A store that is long enough is viewed as it is. Otherwise the span points into `padded`, so
  // the caller's `padded` must outlive it.
  if (archiveValues.size() >= kExportCells) return archiveValues;
  padded = archiveValues;
  padded.resize(kExportCells);
  return padded;
}

std::vector<SeriesRow> Series(const Pass& pass) {
  std::vector<SeriesRow> rows;
  rows.reserve(pass.size());
  // The last field, !rows.empty(), is evaluated before the push, so only the first row has
  // timeCounted false. Operating times are divided by 100.
  for (const auto& step : pass)
    rows.push_back({step.row->Stamp,
                    {step.row->Reading1, step.row->Reading2},
                    step.previous,
                    step.increment,
                    {step.row->T1 / 100, step.row->T2 / 100},
                    step.timeIncrement,
                    !rows.empty()});
  return rows;
}

}  // namespace

ArchiveSeries ExportSeries(const std::vector<std::uint32_t>& archiveValues,
                           const ExportOptions& options) {
  std::vector<std::uint32_t> padded;
  const auto cells = ArchiveArea(archiveValues, padded);
  ArchiveSeries series;
  series.hourly = options.hourly;
  series.monthly = options.monthly;
  if (options.hourly) {
    ExportTable table;
    // The same steps as WriteHourlyGroup, but the text the writer returns is dropped and only the
    // walked rows are kept.
    WriteHourCounterFile(cells, options.hourlyCodeIsFactor, table);  // collects the rows
    OrderTable(table);
    series.hours = Series(WalkPass(table, false));
    series.days = Series(WalkPass(table, true));
  }
  if (options.monthly) {
    ExportTable table;
    WriteMonthCounterFile(cells, table);
    OrderTable(table);
    series.months = Series(WalkPass(table, false));
  }
  return series;
}

Files ExportArchive(const std::vector<std::uint32_t>& archiveValues,
                    const ExportOptions& options) {
  std::vector<std::uint32_t> padded;
  const auto cells = ArchiveArea(archiveValues, padded);
  // The files of a group that does not run keep empty texts.
  Files files;
  if (options.hourly) WriteHourlyGroup(cells, options.hourlyCodeIsFactor, files);
  if (options.monthly) WriteMonthlyGroup(cells, files);
  return files;
}

std::vector<std::string> ClosingMemoLines(const std::string& arcFolder,
                                          const std::string& stamp) {
  const auto name = [&](ReportFile file) {
    // No subfolder is added, because the hourly, daily and monthly reports sit directly in "arc/"
    // in the table above.
    return arcFolder + stamp + ReportFileOf(file).suffix;
  };
  return {std::string(kArchivesWritten) + ":", name(ReportFile::Hour) + " -часовой",
          name(ReportFile::Day) + " -суточный", name(ReportFile::Month) + " - месячный"};
}

}  // namespace report
