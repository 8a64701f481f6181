#include "store/readings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "export/export.h"
#include "export/export_table.h"

namespace store {
namespace {

constexpr std::size_t kStampWord = 48;

struct StampParts {
  int year, month, day, hour;
};
StampParts SplitStamp(std::uint32_t stamp) {
  return {2000 + static_cast<int>(stamp / 100000000), static_cast<int>(stamp % 100000000 / 1000000),
          static_cast<int>(stamp % 1000000 / 10000), static_cast<int>(stamp % 10000 / 100)};
}

// The export scales a counter word by a power of ten from 10^-3 to 10^1: its readings are whole
// thousandths, and a word with all 32 bits set (erased, or never written) is one of these.
bool IsErasedWord(double thousandths) {
  constexpr double kAllOnes = 4294967295.0;
  for (double erased = kAllOnes; erased <= kAllOnes * 1e4; erased *= 10)
    if (thousandths == erased) return true;
  return false;
}

// A scaled counter reading as the database keeps it: the decimal the report prints, as the
// double nearest to it (the product of the word and 0.1 is not: 2564889.3000000003); none for
// 0, the meter's "no reading", and none for an erased word.
Reading ReadingOf(double scaled) {
  const double thousandths = std::round(scaled * 1000);
  if (thousandths == 0 || IsErasedWord(thousandths)) return std::nullopt;
  return thousandths / 1000;
}

// The export's rows of one batch of slots: day slots from slot 0 on, month slots at theirs.
report::ArchiveSeries SeriesOf(std::vector<DaySlot>::const_iterator first,
                               std::vector<DaySlot>::const_iterator last,
                               const std::vector<MonthSlot>& monthSlots) {
  std::vector<std::uint32_t> cells(report::kExportCells);
  std::size_t at = 0;
  for (auto slot = first; slot != last; ++slot, at += report::kSlotWords)
    std::copy(slot->begin(), slot->end(), cells.begin() + at);
  at = report::kFirstMonthSlot * report::kSlotWords;
  for (const auto& slot : monthSlots) {
    std::copy(slot.begin(), slot.end(), cells.begin() + at);
    at += report::kSlotWords;
  }
  return report::ExportSeries(cells, {.hourly = first != last, .monthly = !monthSlots.empty()});
}

void Collect(const report::ArchiveSeries& series, Decoded& out) {
  for (const auto& row : series.hours) {
    const auto t = SplitStamp(row.stamp);
    out.hours.push_back({HourText({t.year, t.month, t.day}, t.hour),
                         {ReadingOf(row.reading[0]), ReadingOf(row.reading[1])}});
  }
  for (const auto& row : series.days) {
    const auto t = SplitStamp(row.stamp);
    out.days.push_back({DayText({t.year, t.month, t.day}),
                        {ReadingOf(row.reading[0]), ReadingOf(row.reading[1])},
                        {row.time[0], row.time[1]}});
  }
  for (const auto& row : series.months) {
    const auto t = SplitStamp(row.stamp);
    if (t.month < 1 || t.month > 12) continue;  // no month of the calendar
    char month[16];
    std::snprintf(month, sizeof month, "%04d-%02d", t.year, t.month);
    out.months.push_back({month, {ReadingOf(row.reading[0]), ReadingOf(row.reading[1])}});
  }
}

}  // namespace

std::vector<DaySlot> DaySlotsOf(const std::vector<std::uint32_t>& archiveValues) {
  std::vector<DaySlot> slots;
  for (std::size_t k = 0; k < report::kDaySlots; ++k) {
    const std::size_t at = k * report::kSlotWords;
    if (at + report::kSlotWords > archiveValues.size()) break;
    if (report::HasData(archiveValues[at + kStampWord]))
      slots.emplace_back(archiveValues.begin() + at, archiveValues.begin() + at + report::kSlotWords);
  }
  return slots;
}

std::vector<MonthSlot> MonthSlotsOf(const std::vector<std::uint32_t>& archiveValues) {
  std::vector<MonthSlot> slots;
  for (std::size_t k = report::kFirstMonthSlot; k < report::kFirstMonthSlot + report::kMonthSlots; ++k) {
    MonthSlot slot(report::kSlotWords);
    const std::size_t at = k * report::kSlotWords;
    for (std::size_t i = 0; i < slot.size() && at + i < archiveValues.size(); ++i)
      slot[i] = archiveValues[at + i];
    slots.push_back(std::move(slot));
  }
  return slots;
}

std::optional<Date> SlotDay(const DaySlot& slot) {
  if (slot.size() != report::kSlotWords || !report::HasData(slot[kStampWord])) return std::nullopt;
  const auto t = SplitStamp(slot[kStampWord]);
  const Date date{t.year, t.month, t.day};
  if (!IsCalendarDay(date)) return std::nullopt;
  return date;
}

Decoded DecodeSlots(const std::vector<DaySlot>& daySlots,
                    const std::vector<MonthSlot>& monthSlots) {
  std::vector<DaySlot> placed;
  for (const auto& slot : daySlots)
    if (SlotDay(slot)) placed.push_back(slot);
  Decoded out;
  // The export scans a limited number of day slots; more are decoded batch by batch, and
  // since a reading does not depend on its neighbours the batches give the same rows.
  auto first = placed.cbegin();
  do {
    const auto last = first + std::min<std::ptrdiff_t>(report::kDaySlots, placed.cend() - first);
    Collect(SeriesOf(first, last, first == placed.cbegin() ? monthSlots : std::vector<MonthSlot>{}),
            out);
    first = last;
  } while (first != placed.cend());
  return out;
}

namespace {

// The length of the well-formed UTF-8 character at the start of `text`, 0 when there is none.
std::size_t CharacterLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead >= 0x01 && lead <= 0x7F) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

}  // namespace

std::string StorableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = CharacterLength(text);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool IsCalendarDay(const Date& date) {
  return date.month >= 1 && date.month <= 12 && date.day >= 1 &&
         date.day <= DaysInMonth(date.year, date.month);
}

std::string DayText(const Date& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

std::string HourText(const Date& date, int hour) {
  char text[24];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:00", date.year, date.month, date.day,
                hour);
  return text;
}

std::string MomentText(const Moment& m) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", m.date.year, m.date.month,
                m.date.day, m.hour, m.minute, m.second);
  return text;
}

namespace {

std::string OffsetText(int seconds) {
  const int minutes = std::abs(seconds) / 60;
  char text[24];
  std::snprintf(text, sizeof text, "%c%02d:%02d", seconds < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return text;
}

// The moment's wall-clock fields read as UTC, in seconds since 1970.
std::time_t AsUtc(const Moment& m) {
  std::tm t{};
  t.tm_year = m.date.year - 1900;
  t.tm_mon = m.date.month - 1;
  t.tm_mday = m.date.day;
  t.tm_hour = m.hour;
  t.tm_min = m.minute;
  t.tm_sec = m.second;
  return timegm(&t);
}

Moment MomentOf(const std::tm& t, int utcOffsetSeconds) {
  return {{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday}, t.tm_hour, t.tm_min, t.tm_sec,
          utcOffsetSeconds};
}

// The offset of a text's "+HH:MM" or "-HH:MM" after its date, 0 when it has none.
int OffsetOf(const std::string& text) {
  const auto zone = text.find_first_of("+-", 10);
  char sign = 0;
  int hours = 0, minutes = 0;
  if (zone == std::string::npos ||
      std::sscanf(text.c_str() + zone, "%c%2d:%2d", &sign, &hours, &minutes) < 2)
    return 0;
  return (sign == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
}

}  // namespace

std::string InstantText(const Moment& local) {
  const std::time_t instant = AsUtc(local) - local.utcOffsetSeconds;
  std::tm t{};
  gmtime_r(&instant, &t);
  return MomentText(MomentOf(t, 0)) + OffsetText(0);
}

std::optional<Moment> ParseInstant(const std::string& text) {
  const auto m = ParseMoment(text);
  if (!m) return std::nullopt;
  const std::time_t instant = AsUtc(*m) - OffsetOf(text);
  std::tm t{};
  localtime_r(&instant, &t);
  return MomentOf(t, static_cast<int>(t.tm_gmtoff));
}

std::string LocalTimeText(const Moment& local) {
  return MomentText(local) + OffsetText(local.utcOffsetSeconds);
}

std::optional<Date> ParseDay(const std::string& text) {
  Date d;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d", &d.year, &d.month, &d.day) != 3) return std::nullopt;
  return d;
}

std::optional<Moment> ParseMoment(const std::string& text) {
  Moment m;
  const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &m.date.year, &m.date.month,
                            &m.date.day, &m.hour, &m.minute, &m.second);
  if (n < 5) return std::nullopt;
  return m;
}

}  // namespace store
