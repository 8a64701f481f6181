#pragma once
// What a read of a node asks of the database before its call and does after it, whichever way
// the node was reached (a modem's dial, its own port, or its modem calling in): the claim with
// the node's history, the reports of an ok call, and the call stored with the claim let go.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "collector/call.h"
#include "store/store.h"

namespace collector {

// The claim's answer, filled on the store's worker.
struct ClaimAnswer {
  bool claimed = false;
  std::optional<store::Date> lastDay;
  std::set<std::pair<int, int>> monthsRead;
  std::vector<store::MonthSlot> monthSlots;
  NodeHistory history() const;
};

// The store job that claims the node unless a call of it ended ok at or after `since`, and then
// asks what its call needs; `now` is the loop's day count. A failure after the claim lets the
// claim go.
std::function<void(store::Store&)> ClaimJob(std::shared_ptr<ClaimAnswer> answer, int node,
                                            store::Moment since, double now);

// The store job of an ended call: the call in one transaction, then the node's claim let go.
// `call` must live until the job is done.
std::function<void(store::Store&)> StoreJob(const store::Call* call);

// An ok call's reports, written before the call is stored so that the read is on disk whatever
// the database does; the error's text when they could not be written.
std::optional<std::string> WriteReportsOf(const std::string& dataDir, const CallResult& result);

}  // namespace collector
