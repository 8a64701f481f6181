/*
 * Writes a month's statement as an XLSX workbook with libxlsxwriter: a header row, one row per
 * statement row, then a totals row. WriteRow matches each row's text cells from StatementCells
 * with its values from NumbersOf by column index. Known values are written as numbers and
 * everything else as strings. A doubtful row shades its status cell and any counter or volume cell
 * without a value, and puts the reason in a comment on the status cell. The workbook is written
 * under a temporary name and renamed to `path` only after closing succeeds.
 */
#include "billing/statement_xlsx.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <stdexcept>

namespace billing {
namespace {

// Indexes into the row's cells: the status cell carries the comment, and the doubts cell supplies
// its text.
constexpr int kStatusColumn = 14, kDoubtsColumn = 15;
constexpr lxw_color_t kDoubtColour = 0xFFD8A8;

// The numbers of a row by column (none: a text column, or the value is unknown).
std::vector<Value> NumbersOf(const StatementRow& r) {
  // The order must match StatementColumns, so entry c is sheet column c. Columns 1 and 2 are text,
  // so their entries stay empty.
  return {r.node, {}, {}, r.start[0], r.end[0], r.volume[0], r.start[1], r.end[1], r.volume[1],
          r.hours[0], r.hours[1], r.fullDays, r.missingDays, r.missingHours};
}

// Columns 3 to 8 are start, end and volume for channel 0, then the same three for channel 1, in
// NumbersOf's order.
bool IsCounterOrVolume(int column) { return column >= 3 && column <= 8; }

struct Formats {
  lxw_format *header, *text, *count, *volume, *hours, *doubt, *doubtVolume, *total;
};

Formats MakeFormats(lxw_workbook* book) {
  const auto make = [book](const char* numbers, bool doubtful) {
    lxw_format* f = workbook_add_format(book);
    if (numbers) format_set_num_format(f, numbers);
    if (doubtful) format_set_bg_color(f, kDoubtColour);
    return f;
  };
  Formats f{};
  f.header = make(nullptr, false);
  format_set_bold(f.header);
  format_set_text_wrap(f.header);
  format_set_bg_color(f.header, 0xDDE4EE);
  f.text = make(nullptr, false);
  f.count = make("0", false);
  f.volume = make("0.000", false);
  f.hours = make("0.00", false);
  f.doubt = make(nullptr, true);
  f.doubtVolume = make("0.000", true);
  f.total = make("0.000", false);
  format_set_bold(f.total);
  return f;
}

// Columns 9 and 10 are the two hour counts. The remaining numeric columns (node and day counts)
// use the whole-number format.
lxw_format* NumberFormat(const Formats& f, int column, bool doubtful) {
  if (IsCounterOrVolume(column)) return doubtful ? f.doubtVolume : f.volume;
  if (column == 9 || column == 10) return f.hours;
  return f.count;
}

void WriteRow(lxw_worksheet* sheet, const Formats& f, lxw_row_t at, const StatementRow& r) {
  const auto cells = StatementCells(r, '.');
  const auto numbers = NumbersOf(r);
  const bool doubtful = !r.doubts.empty() || r.status == Status::NoData;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    const auto column = static_cast<lxw_col_t>(c);
    // For example, a NoData row whose channel-0 start reading is unknown gets a blank shaded cell
    // in column 3.
    const bool marked = doubtful && ((IsCounterOrVolume(static_cast<int>(c)) && !numbers[c]) ||
                                     c == kStatusColumn);
    // The size check covers columns 14 and 15, which lie beyond NumbersOf's 14 entries and are
    // always written as strings.
    if (c < numbers.size() && numbers[c])
      worksheet_write_number(sheet, at, column, *numbers[c], NumberFormat(f, static_cast<int>(c), marked));
    else if (!cells[c].empty())
      worksheet_write_string(sheet, at, column, cells[c].c_str(), marked ? f.doubt : f.text);
    else if (marked)
      worksheet_write_blank(sheet, at, column, f.doubt);
  }
  // A NoData row gets a fixed "no data" reason instead of the doubts text.
  const std::string why = r.status == Status::NoData ? std::string("нет данных за месяц")
                                                     : cells[kDoubtsColumn];
  if (doubtful) worksheet_write_comment(sheet, at, kStatusColumn, why.c_str());
}

void Check(lxw_error error, const std::string& path) {
  if (error != LXW_NO_ERROR)
    throw std::runtime_error("не записан файл " + path + ": " + lxw_strerror(error));
}

}  // namespace

void WriteStatementXlsx(const Statement& statement, const std::string& path) {
  // The process id in the name keeps concurrent writers from sharing one temporary file.
  const std::string part = path + ".part" + std::to_string(getpid());
  lxw_workbook* book = workbook_new(part.c_str());
  if (!book) throw std::runtime_error("не создать файл " + path);
  // The name takes 26 UTF-8 bytes for a four-digit year, which fits the 32-byte buffer.
  char name[32];
  std::snprintf(name, sizeof name, "Ведомость %04d-%02d", statement.year, statement.month);
  lxw_worksheet* sheet = workbook_add_worksheet(book, name);
  const Formats f = MakeFormats(book);

  const auto& columns = StatementColumns();
  for (std::size_t c = 0; c < columns.size(); ++c)
    worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), columns[c].c_str(), f.header);
  worksheet_set_row(sheet, 0, 45, nullptr);
  worksheet_freeze_panes(sheet, 1, 0);
  worksheet_set_column(sheet, 0, 0, 7, nullptr);
  worksheet_set_column(sheet, 1, 1, 28, nullptr);
  worksheet_set_column(sheet, 2, 2, 16, nullptr);
  worksheet_set_column(sheet, 3, 10, 14, nullptr);
  worksheet_set_column(sheet, 11, 13, 9, nullptr);
  worksheet_set_column(sheet, 14, 14, 17, nullptr);
  worksheet_set_column(sheet, 15, 15, 50, nullptr);

  lxw_row_t at = 1;
  // Data starts under the header at row 1. The totals row follows the last data row, or lands in
  // row 1 when there are no rows.
  for (const StatementRow& r : statement.rows) WriteRow(sheet, f, at++, r);
  worksheet_write_string(sheet, at, 1, "Итого", f.total);
  for (int ch = 0; ch < 2; ++ch)
    worksheet_write_number(sheet, at, static_cast<lxw_col_t>(kVolumeColumns[ch]),
                           statement.total[ch], f.total);

  // workbook_close does the actual writing. If it or the rename fails, the part file is removed
  // and the error rethrown, so `path` is not replaced.
  try {
    Check(workbook_close(book), path);
    std::filesystem::rename(part, path);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    throw;
  }
}

}  // namespace billing
