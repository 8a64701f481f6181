/*
 * Holds the database steps every kind of read shares. ClaimJob runs on the store's worker: it
 * claims the node and fills a shared ClaimAnswer with the node's history. ClaimAnswer::history
 * turns that answer into the lookups a call uses. After the call, WriteReportsOf writes an ok
 * call's reports, and StoreJob then stores the call and lets the claim go.
 */
#include "collector/node_turn.h"

#include "collector/reports.h"
#include "platform/clock.h"
#include "platform/errors.h"

namespace collector {
namespace {

double DaysOf(const store::Moment& m) {
  return platform::EncodeDateTime(
      {m.date.year, m.date.month, m.date.day, m.hour, m.minute, m.second});
}

// The months whose monthly read is looked up before a call: the PC's month and the two beside
// it. A meter whose clock is further off has its monthly area read again.
std::vector<std::pair<int, int>> MonthsAround(double days) {
  const platform::DateTime t = platform::DecodeDateTime(days);
  std::vector<std::pair<int, int>> months;
  for (int shift = -1; shift <= 1; ++shift) {
    // Counting in months keeps year ends right: January 2024 gives 24287, 24288 and 24289, that is
    // December 2023, January 2024 and February 2024.
    const int index = t.year * 12 + (t.month - 1) + shift;
    months.emplace_back(index / 12, index % 12 + 1);
  }
  return months;
}

}  // namespace

NodeHistory ClaimAnswer::history() const {
  NodeHistory history;
  history.lastDay = lastDay;
  // The lambdas capture copies, so the history keeps working after the answer is gone.
  history.hasMonthlyRead = [months = monthsRead](int year, int month) {
    return months.contains({year, month});
  };
  history.monthSlots = [slots = monthSlots] { return slots; };
  return history;
}

std::function<void(store::Store&)> ClaimJob(std::shared_ptr<ClaimAnswer> answer, int node,
                                            store::Moment since, double now) {
  return [answer = std::move(answer), node, since, months = MonthsAround(now),
          tomorrow = PcMoment(now + 1).date](store::Store& db) {
    answer->claimed = db.claimNode(node, since);
    // An unclaimed node leaves the answer with claimed false and nothing else filled.
    if (!answer->claimed) return;
    try {
      answer->lastDay = db.lastStoredDay(node, tomorrow);
      for (const auto& [year, month] : months)
        if (db.hasMonthlyRead(node, year, month)) answer->monthsRead.insert({year, month});
      answer->monthSlots = db.monthSlots(node);
    } catch (const store::StoreError&) {
      // The claim is let go before the error goes on, so a failed lookup does not leave the node
      // claimed.
      db.releaseNode(node);
      throw;
    }
  };
}

std::function<void(store::Store&)> StoreJob(const store::Call* call) {
  return [call](store::Store& db) {
    // If storing throws, the release is not tried and the error reaches the runner.
    db.storeCall(*call);
    try {
      db.releaseNode(call->node);
    } catch (const store::StoreError&) {
      // The call is stored; a claim of a lost connection is gone with it.
    }
  };
}

std::optional<std::string> WriteReportsOf(const std::string& dataDir, const CallResult& result) {
  if (result.call.outcome != store::Outcome::Ok) return std::nullopt;
  const int node = result.call.node;
  try {
    const platform::DateTime started = platform::DecodeDateTime(DaysOf(result.call.started));
    WriteCallReports(dataDir, node, CallReportStamp(dataDir, node, started), result.archive,
                     result.monthsRead);
  } catch (const platform::Error& e) {
    // The failure is returned as text, not thrown, so the call can still be stored.
    return "узел " + std::to_string(node) + ": отчёты не записаны: " + e.what();
  }
  return std::nullopt;
}

}  // namespace collector
