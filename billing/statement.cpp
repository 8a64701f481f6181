/*
 * Builds a month's billing statement from the store and renders it as tab-separated or
 * semicolon-separated text. MakeStatement fetches the month's findings, the fleet's days up to the
 * next month's first day and the fleet's monthly slots. It then builds one row per node with
 * RowOf, taking the nodes of the database and the directory in node order. RowOf counts the stored
 * and complete days, takes the boundary counters from the monthly area or else the daily readings,
 * and derives volumes, operating hours, status and reasons. StatementTsv and StatementCsv share
 * Lines, differing in separator, decimal point, line end and field escaping.
 */
#include "billing/statement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "store/readings.h"

namespace billing {
namespace {

constexpr int kHoursInDay = 24;

// December rolls over to the next year: NextMonth(2025, 12) is 2026-01-01.
store::Date NextMonth(int year, int month) {
  return month == 12 ? store::Date{year + 1, 1, 1} : store::Date{year, month + 1, 1};
}

std::string MonthText(const store::Date& first) { return store::DayText(first).substr(0, 7); }

// Rounds to steps of 1/scale: with scale 1000, 12.34567 becomes 12.346. Volumes use 1000 and
// operating hours use 100.
double Rounded(double value, double scale) { return std::round(value * scale) / scale; }

Value Difference(const Value& end, const Value& start, double scale) {
  // A volume is known only when both counters are; a missing counter leaves it empty rather than
  // counting as zero.
  if (!end || !start) return std::nullopt;
  return Rounded(*end - *start, scale);
}

// The meter's 0 is no reading.
Value Known(double reading) { return reading == 0 ? Value() : Value(reading); }

// The counters at the month's start and the next month's, from the monthly area when it holds
// both months.
bool FromMonthly(const std::vector<store::MonthSlot>& slots, const store::Date& first,
                 const store::Date& next, StatementRow& row) {
  // Without monthly slots the caller falls back to the daily readings.
  if (slots.empty()) return false;
  const auto months = store::DecodeSlots({}, slots).months;
  const auto find = [&](const store::Date& d) {
    return std::find_if(months.begin(), months.end(),
                        [&](const store::DecodedMonth& m) { return m.month == MonthText(d); });
  };
  const auto start = find(first), end = find(next);
  // Both the month and the next month must be present; one alone gives no volume, so the daily
  // readings are tried instead.
  if (start == months.end() || end == months.end()) return false;
  for (int ch = 0; ch < 2; ++ch) {
    row.start[ch] = start->reading[ch];
    row.end[ch] = end->reading[ch];
  }
  return true;
}

// The status of a row with some data: complete when every day and hour of the month was read
// and each channel with a counter has its volume.
Status StatusOf(const StatementRow& row) {
  bool anyVolume = false, volumesWhole = true;
  for (int ch = 0; ch < 2; ++ch) {
    anyVolume = anyVolume || row.volume[ch];
    // A channel with one counter but no volume makes the volumes incomplete. A channel with
    // neither counter counts as unused.
    if ((row.start[ch] || row.end[ch]) && !row.volume[ch]) volumesWhole = false;
  }
  // Any missing day or hour keeps the row Incomplete, as does a month with no volume on any
  // channel.
  return anyVolume && volumesWhole && row.missingDays == 0 && row.missingHours == 0
             ? Status::Complete
             : Status::Incomplete;
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& t : texts) joined += (joined.empty() ? "" : "; ") + t;
  return joined;
}

// Why the numbers of a row are doubtful, in the order of its columns.
std::vector<std::string> DoubtsOf(const StatementRow& row) {
  std::vector<std::string> doubts;
  for (int ch = 0; ch < 2; ++ch) {
    // A channel with neither counter is taken as unused and gets no reasons.
    if (!(row.start[ch] || row.end[ch])) continue;
    const std::string channel = "канал " + std::to_string(ch + 1) + ": нет показания ";
    if (!row.start[ch]) doubts.push_back(channel + "на начало месяца");
    if (!row.end[ch]) doubts.push_back(channel + "на конец месяца");
  }
  if (row.missingDays > 0) doubts.push_back("нет суток: " + std::to_string(row.missingDays));
  // missingHours holds 24 for each missing day, and those are taken out here to leave only the
  // gaps within stored days. Example: 2 missing days plus 5 hours lost in stored days give
  // missingHours 53, and 53 - 48 = 5.
  const int hoursInDaysRead = row.missingHours - row.missingDays * kHoursInDay;
  if (hoursInDaysRead > 0) doubts.push_back("нет часов: " + std::to_string(hoursInDaysRead));
  return doubts;
}

// The value of a node in a map by node, or nothing.
template <typename T>
const T& OfNode(const std::map<int, T>& byNode, int node) {
  // A static empty value lets a node absent from the map be returned by reference, still valid
  // after the call.
  static const T nothing;
  const auto found = byNode.find(node);
  return found == byNode.end() ? nothing : found->second;
}

StatementRow RowOf(const store::NodeStatus& node, const std::vector<store::DayReading>& days,
                   const std::vector<store::MonthSlot>& monthSlots, int year, int month) {
  StatementRow row;
  row.node = node.node;
  row.name = node.name;
  const store::Date first{year, month, 1}, next = NextMonth(year, month);
  const store::DayReading* startDay = nullptr;
  const store::DayReading* endDay = nullptr;
  int daysStored = 0;
  for (const store::DayReading& d : days) {
    if (d.date == first) startDay = &d;
    // The next month's first day only supplies the end counters; continue keeps it out of the
    // month's day count.
    if (d.date == next) {
      endDay = &d;
      continue;
    }
    ++daysStored;
    if (d.complete) ++row.fullDays;
    else row.missingHours += kHoursInDay - d.hoursRead;
  }
  const int daysInMonth = store::DaysInMonth(year, month);
  // Stored days are subtracted from the calendar. Example: 29 stored days of a 31-day month leave
  // 2 missing days, which add 48 missing hours.
  row.missingDays = daysInMonth - daysStored;
  row.missingHours += row.missingDays * kHoursInDay;

  // The monthly area wins when it holds both months. Otherwise the daily readings serve when
  // either boundary day is stored, with a counter left empty if its day is missing or reads 0.
  if (FromMonthly(monthSlots, first, next, row)) {
    row.source = Source::Monthly;
  } else if (startDay || endDay) {
    row.source = Source::Daily;
    for (int ch = 0; ch < 2; ++ch) {
      if (startDay) row.start[ch] = Known(startDay->reading[ch]);
      if (endDay) row.end[ch] = Known(endDay->reading[ch]);
    }
  }
  for (int ch = 0; ch < 2; ++ch) {
    row.volume[ch] = Difference(row.end[ch], row.start[ch], 1000);
    // Operating hours need both boundary days, even when the counters came from the monthly area.
    if (startDay && endDay)
      row.hours[ch] = Rounded(endDay->hours[ch] - startDay->hours[ch], 100);
  }
  // NoData applies only when there is neither a stored day nor a source; such rows get no reasons
  // listed.
  if (daysStored == 0 && row.source == Source::None) row.status = Status::NoData;
  else row.status = StatusOf(row);
  if (row.status != Status::NoData) row.doubts = DoubtsOf(row);
  return row;
}

// The nodes of the database, and those of the directory that it holds nothing of, in node order.
std::vector<store::NodeStatus> WithDirectory(std::vector<store::NodeStatus> nodes,
                                             const std::vector<store::NodeStatus>& directory) {
  std::set<int> stored;
  for (const store::NodeStatus& node : nodes) stored.insert(node.node);
  // Only directory nodes the database lacks are added. The sort then gives the ascending node
  // order that MakeStatement's walk over the findings needs.
  for (const store::NodeStatus& node : directory)
    if (!stored.contains(node.node)) nodes.push_back(node);
  std::sort(nodes.begin(), nodes.end(),
            [](const store::NodeStatus& a, const store::NodeStatus& b) { return a.node < b.node; });
  return nodes;
}

// A number with its decimals, and the decimal separator given; empty when unknown.
std::string Number(const Value& value, int decimals, char point) {
  if (!value) return {};
  char text[40];
  std::snprintf(text, sizeof text, "%.*f", decimals, *value);
  std::string out = text;
  // The point printed by snprintf is swapped for the one asked for: 1234.5 with ',' and 3 decimals
  // gives 1234,500.
  std::replace(out.begin(), out.end(), '.', point);
  return out;
}

// A field as a CSV file needs it: quoted when it holds the separator, a quote or a line break.
std::string CsvField(const std::string& text) {
  // A field holding the separator, a quote or a line break is wrapped in quotes, and inner quotes
  // are doubled: a"b becomes "a""b".
  if (text.find_first_of(";\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string Lines(const Statement& s, char separator, char point, const char* lineEnd,
                  std::string (*field)(const std::string&)) {
  std::string text;
  const auto line = [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i) text += separator;
      text += field(cells[i]);
    }
    text += lineEnd;
  };
  // Writes the header, one line per row, then the total line, passing each cell through the
  // format's field function.
  line(StatementColumns());
  for (const StatementRow& r : s.rows) line(StatementCells(r, point));
  line(TotalCells(s, point));
  return text;
}

// A tab or line break in a node's name would break the line: it becomes a space.
std::string TsvField(const std::string& text) {
  std::string out = text;
  // TSV gets no quoting here, so these characters are replaced instead of escaped.
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return out;
}

}  // namespace

const std::vector<std::string>& StatementColumns() {
  static const std::vector<std::string> columns = {
      "Узел", "Название", "Источник", "Счётчик 1 на начало, м³", "Счётчик 1 на конец, м³",
      "Объём 1, м³", "Счётчик 2 на начало, м³", "Счётчик 2 на конец, м³", "Объём 2, м³",
      "Наработка 1, ч", "Наработка 2, ч", "Полных суток", "Суток нет", "Часов нет", "Статус",
      "Причины"};
  return columns;
}

std::vector<std::string> StatementCells(const StatementRow& r, char point) {
  // Sixteen cells in the order of StatementColumns; unknown values become empty cells.
  return {std::to_string(r.node), r.name, SourceText(r.source),
          Number(r.start[0], 3, point), Number(r.end[0], 3, point), Number(r.volume[0], 3, point),
          Number(r.start[1], 3, point), Number(r.end[1], 3, point), Number(r.volume[1], 3, point),
          Number(r.hours[0], 2, point), Number(r.hours[1], 2, point), std::to_string(r.fullDays),
          std::to_string(r.missingDays), std::to_string(r.missingHours), StatusText(r.status),
          Joined(r.doubts)};
}

std::vector<std::string> TotalCells(const Statement& s, char point) {
  // Every cell starts empty; only the name column and the two volume columns at kVolumeColumns are
  // filled.
  std::vector<std::string> cells(StatementColumns().size());
  cells[1] = "Итого";
  for (int ch = 0; ch < 2; ++ch) cells[kVolumeColumns[ch]] = Number(s.total[ch], 3, point);
  return cells;
}

const char* SourceText(Source source) {
  switch (source) {
    case Source::Monthly: return "месячный архив";
    case Source::Daily: return "суточный архив";
    case Source::None: break;
  }
  // Source::None gives empty text, so its cell stays blank.
  return "";
}

const char* StatusText(Status status) {
  switch (status) {
    case Status::Complete: return "полные данные";
    case Status::Incomplete: return "неполные данные";
    case Status::NoData: break;
  }
  return "нет данных";
}

Statement MakeStatement(store::Store& store, int year, int month, const std::vector<int>& only,
                        const std::vector<store::NodeStatus>& directory) {
  Statement statement{year, month, {}, {0, 0}};
  const store::Date first{year, month, 1};
  // Findings from the month's first to last day, walked together with the nodes below.
  const auto findings = store.findings(first, {year, month, store::DaysInMonth(year, month)});
  auto finding = findings.begin();
  // The range ends at the next month's first day, the day RowOf takes the end counters from.
  const auto days = store.fleetDays(first, NextMonth(year, month));
  const auto monthSlots = store.fleetMonthSlots();
  // The nodes come in ascending order and the findings iterator only moves forward, so findings
  // must also be in node order. Findings of earlier nodes are passed over, including those of
  // nodes left out by only.
  for (const store::NodeStatus& node : WithDirectory(store.fleet(), directory)) {
    while (finding != findings.end() && finding->node < node.node) ++finding;
    // An empty only keeps every node.
    if (!only.empty() && std::find(only.begin(), only.end(), node.node) == only.end()) continue;
    statement.rows.push_back(
        RowOf(node, OfNode(days, node.node), OfNode(monthSlots, node.node), year, month));
    // This node's findings are appended after the missing-data reasons, each as DD.MM: detail cut
    // from the day's text.
    for (; finding != findings.end() && finding->node == node.node; ++finding)
      statement.rows.back().doubts.push_back(store::DayText(finding->date).substr(8) + "." +
                                             store::DayText(finding->date).substr(5, 2) + ": " +
                                             finding->detail);
    // Only known volumes add to the totals; an unknown volume is left out, not counted as zero.
    for (int ch = 0; ch < 2; ++ch)
      if (const Value& v = statement.rows.back().volume[ch]) statement.total[ch] += *v;
  }
  // The totals are rounded once, after summing, to three decimals like the volumes.
  for (double& total : statement.total) total = Rounded(total, 1000);
  return statement;
}

std::string StatementTsv(const Statement& statement) {
  return Lines(statement, '\t', '.', "\n", TsvField);
}

std::string StatementCsv(const Statement& statement) {
  // With ';' as separator and ',' as decimal point, numbers never need quoting; CsvField quotes
  // names that hold ';'.
  return "\xEF\xBB\xBF" + Lines(statement, ';', ',', "\r\n", CsvField);
}

}  // namespace billing
