#pragma once
// A data folder with the collection database of a small simulated fleet, for the fleet
// window's tests: each node's calls are made from the simulated meter's memory as the
// collector reads them, at moments relative to the PC clock, so that the lamps show
//   green  nodes read today,
//   yellow a node last read three days ago,
//   red    a node whose last call was busy, and one whose meter never answered.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "store/store.h"

namespace viewtest {

// The PC's day, n days back, at a time of day.
store::Moment DaysBack(int n, int hour, int minute);
std::vector<store::Date> LastDates(const store::Moment& until, int count);

class FleetFolder {
 public:
  static constexpr int kNodes = 8;
  static constexpr int kYellow = 3, kBusy = 5, kSilent = 7;
  static constexpr int kDaysStored = 40;

  FleetFolder();
  ~FleetFolder();

  const std::string& dataDir() const { return dataDir_; }  // ends in "/"
  std::string url() const { return store::DatabaseUrl("", dataDir_); }  // as arcview opens it
  store::Store& db() { return *db_; }
  static std::string NameOf(int node);

  // An ok call of the node at `when` that read the `days` days up to it and the monthly area.
  void storeOkCall(int node, const store::Moment& when, int days);
  void storeFailedCall(int node, const store::Moment& when, store::Outcome outcome);
  // The node directory of the fleet (gsm_csd.ini), so that arccollect --modem sim can call
  // its nodes: the simulated fleet answers every number with a meter of its own.
  void writeDirectory() const;

 private:
  std::string dataDir_;
  std::unique_ptr<store::Store> db_;
};

}  // namespace viewtest
