#pragma once
// The month's statement for billing: per node of the directory, the counters at the month's
// first day 0:00 and at the next month's, the volume and operating hours of each channel, how
// complete the month's data is, and a status. Every number comes from the stored records of
// the meter: the monthly area when it holds both months, else the daily readings.
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"

namespace billing {

using Value = std::optional<double>;  // none: the records do not give it

enum class Source { None, Monthly, Daily };
const char* SourceText(Source source);  // "", "месячный архив", "суточный архив"

enum class Status { Complete, Incomplete, NoData };
const char* StatusText(Status status);  // "полные данные", "неполные данные", "нет данных"

struct StatementRow {
  int node = 0;
  std::string name;
  Value start[2], end[2];  // counters at the month's first day 0:00 and the next month's, m3
  Source source = Source::None;
  Value volume[2];         // end less start, m3
  Value hours[2];          // operating hours in the month
  int fullDays = 0;        // days with all 24 hours
  int missingDays = 0;     // days without a stored day
  int missingHours = 0;    // hours without a reading, in all days of the month
  Status status = Status::NoData;
  // Why a number of the row is doubtful or missing: what is missing, then the month's findings
  // ("DD.MM: detail").
  std::vector<std::string> doubts;
};

struct Statement {
  int year = 0, month = 0;
  std::vector<StatementRow> rows;  // in node order
  double total[2] = {0, 0};        // the volumes known, m3
};

// The statement of a month for the nodes of the database and of the directory (all, or those of
// `only`): a node of the directory that the database holds nothing of has its row all the same,
// with no data.
Statement MakeStatement(store::Store& store, int year, int month, const std::vector<int>& only,
                        const std::vector<store::NodeStatus>& directory = {});

// The columns of the statement's tables, and a row's cells with the decimal point given (the
// numbers with three decimals, operating hours with two; empty where unknown).
const std::vector<std::string>& StatementColumns();
std::vector<std::string> StatementCells(const StatementRow& row, char point);
std::vector<std::string> TotalCells(const Statement& statement, char point);
// The columns that hold volumes (the total row's cells).
constexpr int kVolumeColumns[2] = {5, 8};

// Tab-separated lines with a header row, decimal points (standard output).
std::string StatementTsv(const Statement& statement);
// UTF-8 with a byte order mark, ';' separated, decimal commas, CR LF: as Russian spreadsheets
// open a CSV file by a double click.
std::string StatementCsv(const Statement& statement);

}  // namespace billing
