// CSV export: the same rows and numbers as the text reports, read back from the reports.
#include <gtest/gtest.h>

#include <sstream>

#include "archive/record_store.h"
#include "export/export.h"
#include "platform/clock.h"
#include "sim/memory.h"

using namespace report;

namespace {

// Splits at CR LF and drops the terminators, so "a\r\nb\r\n" gives {"a", "b"} and an empty string
// gives no lines. Text after the last CR LF is not returned and fails the check below.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
  return lines;
}

// Starts with one empty field so that each separator adds one. "1,,3," gives four fields, the
// second and the last empty, which is how blank increments appear.
std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == sep) out.emplace_back(); else out.back() += c;
  }
  return out;
}

// Strips spaces only, at both ends. A string of spaces, or an empty string, gives "".
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The numbers of a report row at the given column ranges.
std::vector<std::string> Columns(const std::string& row,
                                 std::initializer_list<std::pair<int, int>> ranges) {
  std::vector<std::string> out;
  // Each range is inclusive at both ends: {16, 26} takes the 11 characters from 16 to 26.
  for (auto [from, to] : ranges) out.push_back(Trim(row.substr(from, to - from + 1)));
  return out;
}

// The report prints the whole counter as the first row's increment (and the whole operating
// time as its time increment); the CSV leaves them empty.
void BlankFirstIncrements(std::vector<std::string>& reportColumns, bool firstRow) {
  if (!firstRow) return;
  reportColumns[0] = reportColumns[1] = "";
  // Only a day row has six columns, and its time increments sit at 4 and 5. Hour and month rows
  // have four columns.
  if (reportColumns.size() == 6) reportColumns[4] = reportColumns[5] = "";
}

std::vector<std::uint32_t> FullStore() {
  auto archive = sim::GenerateMemory(7, platform::EncodeDateTime({2009, 8, 15, 14, 0})).archive;
  // Pads or cuts the generated archive to exactly kStoreCells cells, so the export reads a full
  // store.
  archive.resize(archive::kStoreCells);
  return archive;
}

}  // namespace

TEST(Csv, RowsAndNumbersAreThoseOfTheReports) {
  const auto store = FullStore();
  const ExportOptions options{true, true, false};
  const auto reports = ExportArchive(store, options);
  const auto csv = CsvFiles(ExportSeries(store, options));

  const auto hourRows = Lines(reports[static_cast<int>(ReportFile::Hour)]);
  const auto hourCsv = Lines(csv[0]);
  ASSERT_EQ(hourCsv.size(), hourRows.size() - 1);  // one header row against two heading lines
  ASSERT_GT(hourCsv.size(), 1000u);
  EXPECT_EQ(hourCsv[0],
            "time,reading1,reading2,increment1,increment2,operating_time1,operating_time2");
  for (std::size_t i = 1; i < hourCsv.size(); ++i) {
    const auto fields = Split(hourCsv[i], ',');
    ASSERT_EQ(fields.size(), 7u);
    // CSV row i is report line i + 1. The report prints the increments before the readings, so
    // report columns 0–1 are CSV fields 3–4, and columns 2–3 are fields 1–2.
    auto report = Columns(hourRows[i + 1], {{16, 26}, {27, 37}, {38, 49}, {50, 61}});
    BlankFirstIncrements(report, i == 1);
    EXPECT_EQ((std::vector<std::string>{fields[3], fields[4], fields[1], fields[2]}), report) << i;
    // 2009. 8.15 14:00 in the report is 2009-08-15T14:00 here.
    const std::string date = hourRows[i + 1].substr(0, 16);
    // The two date formats differ, so only the year and the hour are compared; both sit at the
    // same offsets in each format. stoi ignores a leading space or zero.
    EXPECT_EQ(fields[0].substr(0, 4), date.substr(0, 4));
    EXPECT_EQ(std::stoi(fields[0].substr(11, 2)), std::stoi(date.substr(11, 2))) << i;
  }

  const auto dayRows = Lines(reports[static_cast<int>(ReportFile::Day)]);
  const auto dayCsv = Lines(csv[1]);
  ASSERT_EQ(dayCsv.size(), dayRows.size() - 2);  // three heading lines
  for (std::size_t i = 1; i < dayCsv.size(); ++i) {
    const auto f = Split(dayCsv[i], ',');
    ASSERT_EQ(f.size(), 9u);
    // Every day row is stamped at midnight, so its text from index 10 on is "T00:00".
    EXPECT_EQ(f[0].substr(10), "T00:00");
    auto report =
        Columns(dayRows[i + 2], {{16, 26}, {27, 37}, {38, 49}, {50, 61}, {62, 72}, {73, 83}});
    BlankFirstIncrements(report, i == 1);
    // CSV fields 5 and 6 are not compared. Fields 7 and 8 match the report's two time-increment
    // columns.
    EXPECT_EQ((std::vector<std::string>{f[3], f[4], f[1], f[2], f[7], f[8]}), report) << i;
  }

  const auto monthRows = Lines(reports[static_cast<int>(ReportFile::Month)]);
  const auto monthCsv = Lines(csv[2]);
  ASSERT_EQ(monthCsv.size(), monthRows.size() - 1);
  for (std::size_t i = 1; i < monthCsv.size(); ++i) {
    const auto f = Split(monthCsv[i], ',');
    // Month rows are stamped on the first day at midnight. The month report's columns start three
    // characters earlier than those of the hour report.
    EXPECT_EQ(f[0].substr(7), "-01T00:00");
    auto report = Columns(monthRows[i + 1], {{13, 23}, {24, 34}, {35, 46}, {47, 58}});
    BlankFirstIncrements(report, i == 1);
    EXPECT_EQ((std::vector<std::string>{f[3], f[4], f[1], f[2]}), report) << i;
  }
}

TEST(Csv, GroupsThatDoNotRunGiveNoFileAndEmptyGroupsAHeader) {
  // A store of zero cells with only the month group running: the hour and day files are empty
  // strings, and the month file holds only its header line.
  const std::vector<std::uint32_t> empty(archive::kStoreCells);
  const auto monthsOnly = CsvFiles(ExportSeries(empty, {false, true, false}));
  EXPECT_TRUE(monthsOnly[0].empty());
  EXPECT_TRUE(monthsOnly[1].empty());
  EXPECT_EQ(Lines(monthsOnly[2]).size(), 1u);
}
