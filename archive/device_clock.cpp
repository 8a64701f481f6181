/*
 * Converts between a local minute and its packed YYMMDDhhmm number, and renders a packed value as
 * clock-field text and a DateTime as an export file stamp.
 */
#include "archive/device_clock.h"

namespace archive {
namespace {

std::string TwoDigits(std::uint32_t v) {
  return (v <= 9 ? "0" : "") + std::to_string(v);
}

}  // namespace

std::uint32_t PackClock(const platform::DateTime& t) {
  std::uint32_t year = static_cast<std::uint32_t>(t.year);
  if (year > 2000) year -= 2000;
  // 2009-08-15 09:05 packs to 9×100000000 + 8×1000000 + 15×10000 + 9×100 + 5 = 908150905.
  return year * 100000000u + static_cast<std::uint32_t>(t.month) * 1000000u +
         static_cast<std::uint32_t>(t.day) * 10000u + static_cast<std::uint32_t>(t.hour) * 100u +
         static_cast<std::uint32_t>(t.minute);
}

std::optional<platform::DateTime> UnpackClock(std::uint32_t packed) {
  platform::DateTime t;
  t.year = 2000 + static_cast<int>(packed / 100000000);
  t.month = static_cast<int>(packed / 1000000 % 100);
  t.day = static_cast<int>(packed / 10000 % 100);
  t.hour = static_cast<int>(packed / 100 % 100);
  t.minute = static_cast<int>(packed % 100);
  // The day is only checked to be at least 1 here; the date round-trip below rejects days past the
  // month's end.
  if (t.year > 2099 || t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.minute > 59)
    return std::nullopt;
  // 31 April or 30 February comes back as another day.
  if (platform::DecodeDateTime(platform::EncodeDateTime({t.year, t.month, t.day})).day != t.day)
    return std::nullopt;
  return t;
}

std::string ClockText(std::uint32_t v) {
  // Peels off each part by division and subtraction: 908150905 gives yy 9, mo 8, dd 15, hh 9, mi
  // 5, shown as "2009.08.15 09:05".
  const std::uint32_t yy = v / 100000000;
  std::uint32_t r = v - yy * 100000000;
  const std::uint32_t mo = r / 1000000;
  r -= mo * 1000000;
  const std::uint32_t dd = r / 10000;
  r -= dd * 10000;
  const std::uint32_t hh = r / 100;
  const std::uint32_t mi = r - hh * 100;
  return std::to_string(2000 + yy) + "." + TwoDigits(mo) + "." + TwoDigits(dd) + " " +
         TwoDigits(hh) + ":" + TwoDigits(mi);
}

std::string FileStamp(const platform::DateTime& t) {
  // Pads like TwoDigits, but the year is written in full and unpadded.
  const auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  return std::to_string(t.year) + "_" + two(t.month) + "_" + two(t.day) + "_" + two(t.hour) +
         "_" + two(t.minute);
}

}  // namespace archive
