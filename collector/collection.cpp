#include "collector/collection.h"

#include <algorithm>

#include "archive/device_clock.h"
#include "collector/reports.h"
#include "platform/clock.h"
#include "platform/errors.h"

namespace collector {
namespace {

double DaysOf(const store::Moment& m) {
  return platform::EncodeDateTime(
      {m.date.year, m.date.month, m.date.day, m.hour, m.minute, m.second});
}

}  // namespace

Collection::Collection(platform::EventLoop& loop, store::Store& db, std::vector<std::string> modems,
                       std::vector<Node> nodes, CollectionSettings settings, CallPorts ports)
    : loop_(loop),
      db_(db),
      nodes_(std::move(nodes)),
      settings_(std::move(settings)),
      ports_(std::move(ports)) {
  for (auto& modem : modems) places_.push_back({std::move(modem), nullptr});
  if (places_.empty()) places_.push_back({});
}

Collection::~Collection() {
  if (wake_) loop_.cancel(wake_);
}

void Collection::start() {
  // The next whole second: a call that ended in this one belongs to an earlier run.
  runStart_ = PcMoment(loop_.now() + 1.0 / 86400);
  for (std::size_t i = 0; i < nodes_.size(); ++i) waiting_.push_back({i});
  loop_.schedule(0, [this] { dispatch(); });
}

bool Collection::allOk() const { return allOk_; }

void Collection::stop() {
  stopping_ = true;
  allOk_ = false;
  waiting_.clear();
  for (Place& place : places_)
    if (place.call) place.call->interrupt();
  loop_.schedule(0, [this] { dispatch(); });
}

double Collection::progress() const {
  if (nodes_.empty()) return 1;
  double done = done_;
  for (const Place& p : places_)
    if (p.call) done += p.call->progress();
  return std::min(1.0, done / static_cast<double>(nodes_.size()));
}

bool Collection::canCarry(const Place& place, const Node& node) const {
  return !place.call && (!node.dialled() || !place.modem.empty());
}

// Every free place takes the first due node it can carry; then a wake-up for the next one due.
void Collection::dispatch() {
  const std::int64_t now = loop_.monotonicMs();
  for (Place& place : places_) {
    for (auto it = waiting_.begin(); !place.call && it != waiting_.end(); ++it) {
      if (it->dueMs > now || !canCarry(place, nodes_[it->node])) continue;
      const Turn turn = *it;
      waiting_.erase(it);
      begin(place, turn);
      break;
    }
  }
  std::int64_t next = -1;
  for (const Turn& t : waiting_)
    if (t.dueMs > now && (next < 0 || t.dueMs < next)) next = t.dueMs;
  if (next >= 0) wakeAt(next);
  const bool busy = std::any_of(places_.begin(), places_.end(), [](const Place& p) {
    return p.call != nullptr;
  });
  if (!busy && waiting_.empty() && !finished_) {
    finished_ = true;
    if (onFinished) onFinished();
  }
}

void Collection::wakeAt(std::int64_t dueMs) {
  if (wake_) loop_.cancel(wake_);
  wake_ = loop_.schedule(std::max<std::int64_t>(0, dueMs - loop_.monotonicMs()), [this] {
    wake_ = 0;
    dispatch();
  });
}

void Collection::begin(Place& place, Turn turn) {
  const Node& node = nodes_[turn.node];
  NodeHistory history;
  bool claimed = false;
  try {
    claimed = db_.claimNode(node.number, runStart_);
    if (!claimed) {
      // Another collector has it, or has read it in this run.
      settle(true);
      loop_.schedule(0, [this] { dispatch(); });
      return;
    }
    const platform::DateTime tomorrow = platform::DecodeDateTime(loop_.now() + 1);
    history.lastDay = db_.lastStoredDay(node.number, {tomorrow.year, tomorrow.month, tomorrow.day});
  } catch (const store::StoreError& e) {
    if (claimed) release(node.number);
    CallLine line{node.number, node.name, store::Outcome::DbError, 0, 0, e.what()};
    if (onCall) onCall(line);
    settle(false);
    loop_.schedule(0, [this] { dispatch(); });
    return;
  }
  history.hasMonthlyRead = [this, number = node.number](int year, int month) {
    return db_.hasMonthlyRead(number, year, month);
  };
  history.monthSlots = [this, number = node.number] { return db_.monthSlots(number); };
  const std::string port = node.dialled() ? place.modem : node.port;
  place.startedMs = loop_.monotonicMs();
  place.call = std::make_unique<NodeCall>(loop_, ports_(node, turn.attempt), port, node,
                                          settings_.call, std::move(history));
  place.call->start([this, &place, turn](CallResult result) {
    ended(place, turn, std::move(result));
  });
}

void Collection::ended(Place& place, Turn turn, CallResult result) {
  // The call goes once its own handler has returned.
  loop_.schedule(0, [call = std::shared_ptr<NodeCall>(std::move(place.call))] {});
  if (result.interrupted) return dispatch();
  const Node& node = nodes_[turn.node];
  CallLine line{node.number, node.name, result.call.outcome, result.call.records,
                static_cast<double>(loop_.monotonicMs() - place.startedMs) / 1000,
                result.call.error};
  store(result, line);
  release(node.number);
  if (onCall) onCall(line);

  const store::Outcome outcome = line.outcome;
  if (stopping_) {
    settle(outcome == store::Outcome::Ok);
  } else if (RedialAtOnce(outcome, result.connected) && !turn.redialled) {
    turn.redialled = true;
    turn.dueMs = loop_.monotonicMs();
    waiting_.insert(waiting_.begin(), turn);
  } else if (RetryLater(outcome) && turn.attempt <= settings_.recovery.retries) {
    ++turn.attempt;
    turn.dueMs = loop_.monotonicMs() + settings_.recovery.retryWaitMs;
    waiting_.push_back(turn);
  } else {
    settle(outcome == store::Outcome::Ok);
  }
  dispatch();
}

// An ok call's reports first, so that the read is on disk whatever the database does; then the
// call in one transaction. A call the database cannot take ends as db-error.
void Collection::store(CallResult& result, CallLine& line) {
  store::Call& call = result.call;
  if (call.outcome == store::Outcome::Ok) {
    try {
      const platform::DateTime started = platform::DecodeDateTime(DaysOf(call.started));
      WriteCallReports(settings_.dataDir, call.node,
                       CallReportStamp(settings_.dataDir, call.node, started), result.archive,
                       result.monthsRead);
    } catch (const platform::Error& e) {
      reportsFailed_ = true;
      if (onMessage)
        onMessage("узел " + std::to_string(call.node) + ": отчёты не записаны: " + e.what());
    }
  }
  try {
    db_.storeCall(call);
  } catch (const store::StoreError& e) {
    if (onMessage) onMessage(e.what());
    if (call.outcome == store::Outcome::Ok) {
      line.outcome = store::Outcome::DbError;
      line.error = e.what();
    }
  }
}

void Collection::release(int node) {
  try {
    db_.releaseNode(node);
  } catch (const store::StoreError&) {
    // A claim of a lost connection is gone with it.
  }
}

void Collection::settle(bool ok) {
  ++done_;
  allOk_ = allOk_ && ok;
}

}  // namespace collector
