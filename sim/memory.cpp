/*
 * Builds a meter's memory image from a seed: an hourly flow model for two channels, parameter
 * records, the GSM text, and an archive of day slots and month entries in fixed-size slots. Each
 * varying value comes from hashing the seed with fixed salts, so the same seed and time give the
 * same memory. Flow grows its counter and operating-time tables hour by hour, on demand, from its
 * start hour, and the archive writers read from those tables. GenerateMemory makes the whole
 * image; ExtendArchive later rewrites only the days and months that the clock has moved into since
 * a given day count.
 */
#include "sim/memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace sim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::int64_t kMaxModelHours = 50LL * 8766;  // the model ends 50 years after its start

std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Each argument is mixed in after the previous ones, so a change in any of the seed or the salts
// changes the result.
std::uint64_t Hash(std::uint64_t seed, std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0) {
  return Mix(Mix(Mix(Mix(seed) ^ a) ^ b) ^ c);
}

// A number in [0, 1) that depends only on its arguments.
double Unit(std::uint64_t seed, std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0) {
  // The top 53 bits fill a double's mantissa; scaled by 2^-53 they give a value from 0 up to, but
  // never reaching, 1.
  return static_cast<double>(Hash(seed, a, b, c) >> 11) * 0x1.0p-53;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Rounds toward minus infinity, unlike /. FloorDiv(-1, 24) is -1, the day before day 0, where -1
  // / 24 would give 0.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t HourOf(double days) {
  // The small epsilon lets a day count that falls a hair below a whole hour through floating-point
  // error land on that hour, not on the hour before.
  return static_cast<std::int64_t>(std::floor(days * 24.0 + 1e-7));
}

std::uint32_t Bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

double Round(double v, double step) { return std::round(v / step) * step; }

// Relative flow over the hours of a day: low at night, peaks in the morning and the evening.
constexpr double kProfile[24] = {0.45, 0.40, 0.38, 0.38, 0.42, 0.55, 0.85, 1.25,
                                 1.45, 1.35, 1.20, 1.15, 1.10, 1.10, 1.05, 1.05,
                                 1.10, 1.25, 1.45, 1.50, 1.35, 1.10, 0.80, 0.60};

// The month `back` months before (year, month).
void MonthsBack(int& year, int& month, int back) {
  // Counting months from year 0 handles the borrow across a year. February 2024 back 4 is index
  // 24285, which is October 2023.
  int index = year * 12 + (month - 1) - back;
  year = index / 12;
  month = index % 12 + 1;
}

// The day slots of the days from `firstDay` (a whole day count) through the day of `now`, from
// the flow model: hours after `now` read 0.
void WriteDaySlots(MeterMemory& m, const Flow& flow, std::int64_t firstDay, double now) {
  const std::int64_t nowHour = HourOf(now);
  const auto today = static_cast<std::int64_t>(std::floor(now + 1e-9));
  const FlowParams& f = flow.params();
  for (std::int64_t day = firstDay; day <= today; ++day) {
    const platform::DateTime dt = platform::DecodeDateTime(static_cast<double>(day));
    const int pos = DaySlotPosition(dt.month, dt.day);
    const std::int64_t h0 = day * 24;
    // A day slot holds 24 hours × 2 channels of counter readings, channel 0 in the even words.
    // Then come the packed date at word 48, both channels' operating time at the start of the day,
    // a zero word, the two point codes, and zeros up to kSlotWords.
    std::uint32_t* w = &m.archive[static_cast<std::size_t>(pos)];
    for (int h = 0; h < 24; ++h)
      for (int ch = 0; ch < 2; ++ch)
        w[2 * h + ch] = h0 + h <= nowHour ? flow.counterAt(ch, h0 + h) : 0u;
    w[48] = PackClock({dt.year, dt.month, dt.day});
    w[49] = flow.operatingTimeAt(0, h0);
    w[50] = flow.operatingTimeAt(1, h0);
    w[51] = 0;
    w[52] = static_cast<std::uint32_t>(f.pointCode[0]);
    w[53] = static_cast<std::uint32_t>(f.pointCode[1]);
    std::fill(w + 54, w + kSlotWords, 0u);
  }
}

// The entry of a month in its year's month slot, with the readings at the month's start, and
// the slot's point codes.
void WriteMonthEntry(MeterMemory& m, const Flow& flow, int year, int month) {
  // The readings stored are those at the first hour of the month.
  const std::int64_t h = HourOf(platform::EncodeDateTime({year, month, 1}));
  // Each month takes five words of its year's slot. Twelve months fill words 0 to 59, leaving 60
  // to 63 for the two zero words and the point codes.
  std::uint32_t* e = &m.archive[static_cast<std::size_t>(MonthEntryPosition(year, month))];
  e[0] = PackClock({year, month, 1});
  e[1] = flow.counterAt(0, h);
  e[2] = flow.counterAt(1, h);
  e[3] = flow.operatingTimeAt(0, h);
  e[4] = flow.operatingTimeAt(1, h);
  std::uint32_t* slot = &m.archive[static_cast<std::size_t>(MonthSlotPosition(year))];
  slot[60] = slot[61] = 0;
  slot[62] = static_cast<std::uint32_t>(flow.params().pointCode[0]);
  slot[63] = static_cast<std::uint32_t>(flow.params().pointCode[1]);
}

}  // namespace

std::uint32_t PackClock(const platform::DateTime& t) {
  // Puts the digits yymmddhhmm in one integer: 17 May 2024 13:45 packs to 2405171345, with the
  // year stored less 2000.
  const std::uint32_t year = static_cast<std::uint32_t>(t.year > 2000 ? t.year - 2000 : t.year);
  return year * 100000000u + static_cast<std::uint32_t>(t.month) * 1000000u +
         static_cast<std::uint32_t>(t.day) * 10000u + static_cast<std::uint32_t>(t.hour) * 100u +
         static_cast<std::uint32_t>(t.minute);
}

platform::DateTime UnpackClock(std::uint32_t v) {
  platform::DateTime t;
  t.year = 2000 + static_cast<int>(v / 100000000u);
  t.month = static_cast<int>(v / 1000000u % 100u);
  t.day = static_cast<int>(v / 10000u % 100u);
  t.hour = static_cast<int>(v / 100u % 100u);
  t.minute = static_cast<int>(v % 100u);
  return t;
}

// There are 31 slots per month in four banks, so months four apart (January, May, September) share
// a bank. 5 March is slot 4 + 31 × 2 = 66.
int DaySlotPosition(int month, int day) { return (day - 1 + 31 * ((month - 1) % 4)) * kSlotWords; }

int MonthSlotPosition(int year) {
  // Sixteen year slots start at kMonthSlotFirst and are reused every 16 years. The double modulo
  // keeps years before 2000 in range: 1999 maps to slot 15.
  const int slot = kMonthSlotFirst + static_cast<int>(((year - 2000) % 16 + 16) % 16);
  return slot * kSlotWords;
}

int MonthEntryPosition(int year, int month) { return MonthSlotPosition(year) + 5 * (month - 1); }

// --- Flow ---

Flow::Flow(FlowParams p) : p_(std::move(p)) {
  for (int ch = 0; ch < 2; ++ch) {
    // Index 0 of each table holds the value at startHour; extendTo appends one entry for each hour
    // after it.
    counters_[ch] = {p_.counterBase[ch]};
    times_[ch] = {p_.timeBase[ch]};
  }
}

double Flow::Resolution(int pointCode) {
  switch (pointCode) {
    case 2: return 0.01;
    case 3: return 0.1;
    case 4: return 1;
    case 5: return 10;
    default: return 0.001;
  }
}

// Now and then a channel stands still for the small hours (02:00 to 04:00) of a day.
bool Flow::outage(int ch, std::int64_t hour) const {
  const std::int64_t day = FloorDiv(hour, 24);
  const std::int64_t hod = hour - day * 24;
  // About 5% of days stall each channel. Salt 4 keeps this draw apart from the day factor (salt 1)
  // and the noise (salt 2), which use the same seed and channel.
  return hod >= 2 && hod < 4 &&
         Unit(p_.seed, static_cast<std::uint64_t>(ch), static_cast<std::uint64_t>(day), 4) < 0.05;
}

double Flow::hourlyFlow(int ch, std::int64_t hour) const {
  if (outage(ch, hour)) return 0;
  const std::int64_t day = FloorDiv(hour, 24);
  const auto hod = static_cast<int>(hour - day * 24);
  const auto uday = static_cast<std::uint64_t>(day);
  const double dayFactor = 0.85 + 0.3 * Unit(p_.seed, static_cast<std::uint64_t>(ch), uday, 1);
  const std::int64_t weekday = ((day % 7) + 7) % 7;  // day 0 was a Saturday
  // Weekdays 0 and 1 are Saturday and Sunday, which run at 80%.
  const double weekFactor = weekday <= 1 ? 0.8 : 1.0;
  const double noise =
      0.93 + 0.14 * Unit(p_.seed, static_cast<std::uint64_t>(ch), static_cast<std::uint64_t>(hour), 2);
  // A mean of 30 at 08:00 (profile 1.45), on a weekday, with day factor and noise both at 1, gives
  // 43.5. The day factor ranges from 0.85 to 1.15 and the noise from 0.93 to 1.07.
  return p_.meanFlow[ch] * kProfile[hod] * dayFactor * weekFactor * noise;
}

void Flow::extendTo(std::int64_t hour) const {
  // The tables never grow past 50 years from the start, and later hours read the last entry.
  const std::int64_t need = std::min(hour - p_.startHour, kMaxModelHours);
  for (int ch = 0; ch < 2; ++ch) {
    auto& c = counters_[ch];
    auto& t = times_[ch];
    const double res = Resolution(p_.pointCode[ch]);
    while (static_cast<std::int64_t>(c.size()) <= need) {
      // The entry being appended is for hour h + 1: the counter at h plus the flow during hour h,
      // the hour that ends there.
      const std::int64_t h = p_.startHour + static_cast<std::int64_t>(c.size()) - 1;
      // Flow becomes counter steps at the channel's resolution: 12.34 at point code 3 (0.1 per
      // step) adds 123.
      const auto inc = static_cast<std::uint32_t>(std::llround(hourlyFlow(ch, h) / res));
      c.push_back(c.back() + inc);
      t.push_back(t.back() + (outage(ch, h) ? 0u : 100u));
    }
  }
}

std::uint32_t Flow::counterAt(int ch, std::int64_t hour) const {
  // Hours at or before the start need no table entry and return the base value.
  if (hour <= p_.startHour) return p_.counterBase[ch];
  extendTo(hour);
  const std::int64_t i = std::min(hour - p_.startHour, kMaxModelHours);
  return counters_[ch][static_cast<std::size_t>(i)];
}

std::uint32_t Flow::operatingTimeAt(int ch, std::int64_t hour) const {
  if (hour <= p_.startHour) return p_.timeBase[ch];
  extendTo(hour);
  const std::int64_t i = std::min(hour - p_.startHour, kMaxModelHours);
  return times_[ch][static_cast<std::size_t>(i)];
}

std::uint32_t Flow::counter(int ch, double days) const {
  const std::int64_t h = HourOf(days);
  // Interpolates linearly between the readings at the whole hours on either side; a quarter past
  // the hour gives a + (b − a) × 0.25, truncated. The clamp covers a fraction just below 0 when
  // HourOf's epsilon rounded up.
  const double frac = std::clamp(days * 24.0 - static_cast<double>(h), 0.0, 1.0);
  const std::uint32_t a = counterAt(ch, h), b = counterAt(ch, h + 1);
  return a + static_cast<std::uint32_t>(static_cast<double>(b - a) * frac);
}

std::uint32_t Flow::operatingTime(int ch, double days) const {
  const std::int64_t h = HourOf(days);
  const double frac = std::clamp(days * 24.0 - static_cast<double>(h), 0.0, 1.0);
  const std::uint32_t a = operatingTimeAt(ch, h), b = operatingTimeAt(ch, h + 1);
  return a + static_cast<std::uint32_t>(static_cast<double>(b - a) * frac);
}

double Flow::currentFlow(int ch, double days) const {
  const std::int64_t h = HourOf(days);
  const double frac = std::clamp(days * 24.0 - static_cast<double>(h), 0.0, 1.0);
  const double f0 = hourlyFlow(ch, h);
  // In an outage hour the flow is 0 outright. When only the next hour is an outage, the current
  // hour's flow is held rather than ramped down toward zero.
  if (f0 == 0) return 0;
  const double f1 = hourlyFlow(ch, h + 1);
  const double f = f1 == 0 ? f0 : f0 + (f1 - f0) * frac;
  const double secs = days * 86400.0;
  // The ripple is ±4% with a 37-second period plus ±2% with a 7.3-second period, the second
  // shifted in phase by the channel, so readings a few seconds apart differ.
  const double ripple = 1 + 0.04 * std::sin(2 * kPi * secs / 37.0) +
                        0.02 * std::sin(2 * kPi * secs / 7.3 + ch);
  return f * ripple;
}

// --- Generation ---

MeterMemory GenerateMemory(std::uint64_t seed, double now) {
  MeterMemory m;
  const platform::DateTime t = platform::DecodeDateTime(now);

  // Flow model from the first day of the month 23 months back, so that 24 month entries have
  // their start-of-month readings.
  int y0 = t.year, m0 = t.month;
  MonthsBack(y0, m0, 23);
  FlowParams& f = m.flow;
  f.seed = seed;
  f.startHour = HourOf(platform::EncodeDateTime({y0, m0, 1}));
  constexpr double kQmax1[] = {100, 200, 400}, kQmax2[] = {25, 50, 80};
  // Salts 10 and 11 each pick one of three sizes for their channel's qmax.
  const double qmax[2] = {kQmax1[Hash(seed, 10) % 3], kQmax2[Hash(seed, 11) % 3]};
  f.pointCode = {3, 2};
  for (int ch = 0; ch < 2; ++ch) {
    // The mean flow is 25% to 40% of qmax, rounded to 0.1: qmax 100 gives 25.0 to 40.0.
    f.meanFlow[ch] = Round(qmax[ch] * (0.25 + 0.15 * Unit(seed, 12, ch)), 0.1);
    f.timeBase[ch] = 1500000u + static_cast<std::uint32_t>(Hash(seed, 14, ch) % 2000000u);
  }
  f.counterBase[0] = 1000000u + static_cast<std::uint32_t>(Hash(seed, 13, 0) % 9000000u);
  f.counterBase[1] = 2000000u + static_cast<std::uint32_t>(Hash(seed, 13, 1) % 5000000u);
  const Flow flow(f);

  // Parameters: filler everywhere, the sheet's records per channel.
  for (int p = 0; p < kParamCount; ++p)
    m.params[p] = Bits(static_cast<float>(Round(100.0 * Unit(seed, 20, p), 0.01)));
  constexpr float kAveraging[] = {20, 40, 80, 150, 300, 1000};
  constexpr float kCable[] = {5, 10, 15, 20, 30};
  constexpr float kCut[] = {0.01f, 0.02f, 0.04f};
  constexpr float kWeight[] = {3.6f, 36, 360};
  for (int ch = 0; ch < 2; ++ch) {
    const int o = 100 * ch;
    const auto u = [&](int k) { return Unit(seed, 21, ch, k); };
    // This is the diameter of a round section that carries qmax / 3600 per second at a speed of 3.
    // For qmax 100: 100 / 3600 / 3 × 4 / π is 0.01179, whose square root 0.1086 rounds to 0.11.
    const double d = Round(std::sqrt(4 * qmax[ch] / 3600.0 / (kPi * 3.0)), 0.01);
    m.params[o + param::Qmax] = Bits(static_cast<float>(qmax[ch]));
    m.params[o + param::D] = Bits(static_cast<float>(d));
    m.params[o + param::Ld] = Bits(static_cast<float>(Round(d * (1.05 + 0.2 * u(1)), 0.001)));
    m.params[o + param::CutOff] =
        Bits(static_cast<float>(qmax[ch]) * kCut[Hash(seed, 22, ch) % 3]);
    m.params[o + param::Averaging] = Bits(kAveraging[Hash(seed, 23, ch) % 6]);
    m.params[o + param::TimeShift] = Bits(static_cast<float>(Round(0.5 + 2.5 * u(2), 0.01)));
    m.params[o + param::CableLength] = Bits(kCable[Hash(seed, 24, ch) % 5]);
    m.params[o + param::Correction] = Bits(static_cast<float>(Round(0.99 + 0.02 * u(3), 0.0001)));
    m.params[o + param::PulseWeight] = Bits(kWeight[Hash(seed, 25, ch) % 3]);
    m.params[o + param::T1] = Bits(static_cast<float>(Round(40 + 20 * u(4), 0.01)));
    m.params[o + param::T2] = Bits(static_cast<float>(Round(40 + 20 * u(5), 0.01)));
  }

  // GSM settings: cycle digit, then three eleven-digit numbers, each after a "+".
  m.gsm.assign(1, '1');
  for (int n = 0; n < 3; ++n) {
    m.gsm += "+79";
    for (int k = 0; k < 9; ++k) m.gsm += static_cast<char>('0' + Hash(seed, 30, n, k) % 10);
  }
  // resize pads with spaces up to kGsmCount, or cuts a longer text.
  m.gsm.resize(kGsmCount, ' ');

  // Day slots of the last four months: from the first day of the month four months back (the
  // bank the current month shares) up to today, later days overwriting earlier ones.
  int yd = t.year, md = t.month;
  // On 17 June writing starts at 1 February, which shares June's bank. June 1 to 17 then overwrite
  // February 1 to 17, leaving February 18 onward from the older month.
  MonthsBack(yd, md, 4);
  WriteDaySlots(m, flow, static_cast<std::int64_t>(
                             std::floor(platform::EncodeDateTime({yd, md, 1}) + 1e-9)),
                now);

  // Month entries of the last 24 months, one slot per year.
  for (int back = 23; back >= 0; --back) {
    int y = t.year, mo = t.month;
    MonthsBack(y, mo, back);
    WriteMonthEntry(m, flow, y, mo);
  }
  return m;
}

void ExtendArchive(MeterMemory& memory, double since, double now) {
  const Flow flow(memory.flow);
  // Day slots are rewritten from the start of since's day, so the day that was only partly written
  // at the last call is completed.
  WriteDaySlots(memory, flow, static_cast<std::int64_t>(std::floor(since + 1e-9)), now);
  // The entry of every month that began since.
  const platform::DateTime from = platform::DecodeDateTime(since);
  const platform::DateTime to = platform::DecodeDateTime(now);
  // The loop starts at from.year * 12 + from.month, the index of the month after since's (indices
  // count months from 0). Since 30 January with now 2 March writes the February and March entries;
  // within one month the loop writes nothing.
  for (int index = from.year * 12 + from.month; index <= to.year * 12 + to.month - 1; ++index)
    WriteMonthEntry(memory, flow, index / 12, index % 12 + 1);
}

}  // namespace sim
