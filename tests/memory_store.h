#pragma once
// A collection database in memory, for the collector's tests on virtual time: it keeps what
// was stored as the store interface describes it (day slots by their day, month reads by
// month, calls in order, claims) and can be told to fail, as a lost server would.
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "store/store.h"

namespace testing_store {

class MemoryStore : public store::Store {
 public:
  std::map<int, std::map<store::Date, store::DaySlot>> stored;    // node -> day -> slot
  std::map<int, std::set<std::pair<int, int>>> monthReads;         // node -> (year, month)
  std::map<int, std::vector<store::MonthSlot>> months;             // node -> newest month slots
  std::vector<store::Call> calls;                                  // every stored call
  std::set<int> claimed;
  std::set<int> othersClaim;   // nodes another collector holds
  bool failing = false;        // every operation throws, as with the server gone

  static store::Date DayOfSlot(const store::DaySlot& slot) {
    const std::uint32_t stamp = slot[48];
    return {2000 + static_cast<int>(stamp / 100000000), static_cast<int>(stamp / 1000000 % 100),
            static_cast<int>(stamp / 10000 % 100)};
  }

  std::optional<store::Date> lastStoredDay(int node, const store::Date& notAfter) override {
    check();
    const auto it = stored.find(node);
    if (it == stored.end()) return std::nullopt;
    const auto after = it->second.upper_bound(notAfter);
    if (after == it->second.begin()) return std::nullopt;
    return std::prev(after)->first;
  }
  bool hasMonthlyRead(int node, int year, int month) override {
    check();
    return monthReads[node].count({year, month}) > 0;
  }
  bool claimNode(int node, const store::Moment& runStart) override {
    check();
    if (othersClaim.count(node) || claimed.count(node)) return false;
    for (const auto& c : calls)
      if (c.node == node && c.outcome == store::Outcome::Ok && c.finished >= runStart)
        return false;
    claimed.insert(node);
    return true;
  }
  void releaseNode(int node) override { claimed.erase(node); }
  void keepClaims() override { check(); }
  void checkWritable() override { check(); }
  void noteArrival(const std::string&, const std::string&, std::optional<int>,
                   const store::Moment&) override {
    check();
  }
  void noteModemLink(int, const std::string&) override { check(); }
  void dropModemLink(int) override { check(); }
  void keepModemLinks() override { check(); }
  std::map<int, std::string> modemLinks() override { return {}; }
  store::Stored storeCall(const store::Call& call) override {
    check();
    store::Stored changed;
    calls.push_back(call);
    if (call.outcome != store::Outcome::Ok) return changed;
    for (const auto& slot : call.daySlots) {
      auto& kept = stored[call.node][DayOfSlot(slot)];
      if (kept.empty()) ++changed.hoursAdded;
      else if (kept != slot) ++changed.hoursReplaced;
      kept = slot;
    }
    if (!call.monthSlots.empty() && call.meterClock) {
      monthReads[call.node].insert({call.meterClock->date.year, call.meterClock->date.month});
      months[call.node] = call.monthSlots;
    }
    return changed;
  }
  std::vector<store::NodeStatus> fleet() override { return {}; }
  std::vector<store::DaySlot> daySlots(int, const store::Date&, const store::Date&) override {
    return {};
  }
  std::vector<store::MonthSlot> monthSlots(int node) override {
    check();
    return months[node];
  }
  std::vector<store::DayReading> days(int, const store::Date&, const store::Date&) override {
    return {};
  }
  std::vector<store::HourReading> hours(int, const store::Date&) override { return {}; }
  std::map<int, std::vector<store::DayReading>> fleetDays(const store::Date&,
                                                          const store::Date&) override {
    return {};
  }
  std::map<int, std::vector<store::MonthSlot>> fleetMonthSlots() override { return {}; }
  std::vector<store::Finding> findings(const store::Date&, const store::Date&) override {
    return {};
  }

  // Calls stored for a node, in order.
  std::vector<store::Call> callsOf(int node) const {
    std::vector<store::Call> of;
    for (const auto& c : calls)
      if (c.node == node) of.push_back(c);
    return of;
  }

 private:
  void check() const {
    if (failing) throw store::StoreError("сервер базы данных недоступен");
  }
};

}  // namespace testing_store
