#include "arcview_fleet.h"

#include <fstream>
#include <stdexcept>

#include "platform/text.h"
#include "sim/memory.h"

namespace viewtest {
namespace {

double DayCount(const store::Moment& m) {
  return platform::EncodeDateTime(
      {m.date.year, m.date.month, m.date.day, m.hour, m.minute, m.second});
}

store::Moment MomentOf(double dayCount) {
  const platform::DateTime t = platform::DecodeDateTime(dayCount);
  return {{t.year, t.month, t.day}, t.hour, t.minute, t.second};
}

}  // namespace

store::Moment DaysBack(int n, int hour, int minute) {
  const platform::DateTime today = platform::DecodeDateTime(platform::SystemNow());
  store::Moment m = MomentOf(platform::EncodeDateTime({today.year, today.month, today.day}) - n);
  m.hour = hour;
  m.minute = minute;
  m.utcOffsetSeconds = platform::LocalUtcOffsetSeconds();  // a PC time: local, with its zone
  return m;
}

std::vector<store::Date> LastDates(const store::Moment& until, int count) {
  std::vector<store::Date> dates;
  for (int i = count - 1; i >= 0; --i) dates.push_back(MomentOf(DayCount(until) - i).date);
  return dates;
}

FleetFolder::FleetFolder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tm517-arcview-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
  dataDir_ = pattern + "/";
  db_ = store::OpenStore(url());
  const store::Moment today = DaysBack(0, 0, 10);
  for (int node = 1; node <= kNodes; ++node) {
    if (node == kSilent) {
      storeFailedCall(node, today, store::Outcome::NoLink);
    } else if (node == kYellow) {
      storeOkCall(node, DaysBack(3, 0, 10), kDaysStored);
    } else {
      storeOkCall(node, node == kBusy ? DaysBack(1, 0, 10) : today, kDaysStored);
    }
  }
  storeFailedCall(kBusy, DaysBack(0, 0, 20), store::Outcome::Busy);
}

FleetFolder::~FleetFolder() {
  db_.reset();
  std::filesystem::remove_all(dataDir_);
}

std::string FleetFolder::NameOf(int node) {
  static const char* const names[] = {"Котельная №3", "ЦТП-12 ул. Ленина", "Школа №5",
                                      "Больница", "Водозабор «Северный»", "Баня",
                                      "Детсад «Солнышко»", "ЦТП-7"};
  return names[(node - 1) % 8];
}

void FleetFolder::storeOkCall(int node, const store::Moment& when, int days) {
  const auto memory = sim::GenerateMemory(static_cast<std::uint64_t>(node), DayCount(when));
  store::Call call;
  call.node = node;
  call.name = NameOf(node);
  call.started = when;
  call.finished = MomentOf(DayCount(when) + 40.0 / 86400);
  call.finished.utcOffsetSeconds = when.utcOffsetSeconds;
  for (const store::Date& day : LastDates(when, days)) {
    const auto at = memory.archive.begin() + sim::DaySlotPosition(day.month, day.day);
    call.daySlots.emplace_back(at, at + sim::kSlotWords);
  }
  call.monthSlots = store::MonthSlotsOf(memory.archive);  // as on a first contact
  call.records = static_cast<int>(call.daySlots.size()) * sim::kSlotWords;
  call.meterClock = MomentOf(DayCount(when) + node * 7.0 / 86400);
  call.clockOffsetSeconds = node * 7;
  db_->storeCall(call);
}

void FleetFolder::writeDirectory() const {
  std::string ini = "[baza]\r\nkol_uzlov=" + std::to_string(kNodes) + "\r\n";
  for (int n = 1; n <= kNodes; ++n)
    ini += "tel_" + std::to_string(n) + "=+7900300" + std::to_string(1000 + n) + "\r\nname_u" +
           std::to_string(n) + "=" + NameOf(n) + "\r\n";
  std::ofstream(dataDir_ + "gsm_csd.ini", std::ios::binary) << platform::ToCp1251(ini);
}

void FleetFolder::storeFailedCall(int node, const store::Moment& when, store::Outcome outcome) {
  store::Call call;
  call.node = node;
  call.name = NameOf(node);
  call.started = when;
  call.finished = MomentOf(DayCount(when) + 30.0 / 86400);
  call.finished.utcOffsetSeconds = when.utcOffsetSeconds;
  call.outcome = outcome;
  call.error = store::OutcomeText(outcome);
  db_->storeCall(call);
}

}  // namespace viewtest
