#include "collector/collection.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "archive/device_clock.h"
#include "collector/node_turn.h"
#include "platform/clock.h"
#include "platform/errors.h"

namespace collector {
namespace {

constexpr std::int64_t kFirstDbBackOffMs = 1000;
constexpr std::int64_t kLongestDbBackOffMs = 30000;

bool AnyDialled(const std::vector<Node>& nodes) {
  return std::any_of(nodes.begin(), nodes.end(), [](const Node& n) { return n.dialled(); });
}

}  // namespace

std::string CallLineText(const CallLine& line) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", line.seconds);
  return std::to_string(line.node) + '\t' + FieldText(line.name) + '\t' +
         store::OutcomeText(line.outcome) + '\t' + std::to_string(line.records) + '\t' + seconds +
         '\t' + FieldText(line.error);
}

Collection::Collection(platform::EventLoop& loop, store::StoreRunner& db,
                       std::vector<std::string> modems, std::vector<Node> nodes,
                       CollectionSettings settings, CallPorts ports,
                       platform::DeviceFactory modemPorts)
    : loop_(loop),
      db_(db),
      nodes_(std::move(nodes)),
      settings_(std::move(settings)),
      ports_(std::move(ports)),
      modemPorts_(std::move(modemPorts)) {
  for (auto& modem : modems) places_.emplace_back().modem = std::move(modem);
  if (places_.empty()) places_.emplace_back();
}

Collection::~Collection() {
  for (const platform::TaskId id : {wake_, keep_, dbProbe_})
    if (id) loop_.cancel(id);
  for (const Place& place : places_)
    if (place.recheck) loop_.cancel(place.recheck);
}

void Collection::start() {
  // The next whole second: a call that ended in this one belongs to an earlier run.
  runStart_ = PcMoment(loop_.now() + 1.0 / 86400);
  for (std::size_t i = 0; i < nodes_.size(); ++i) waiting_.push_back({i});
  keep_ = loop_.schedule(store::kKeepClaimsMs, [this] { keepClaims(); });
  if (AnyDialled(nodes_) && !places_.front().modem.empty()) {
    firstChecks_ = true;
    for (Place& place : places_) checkModem(place);
    return;
  }
  loop_.schedule(0, [this] { dispatch(); });
}

bool Collection::allOk() const { return allOk_ && !noWorkingModem_; }

void Collection::stop() {
  stopping_ = true;
  allOk_ = false;
  waiting_.clear();
  for (Place& place : places_)
    if (place.call) place.call->interrupt();
  // The calls that ended before are asked of the database once more, not waited for.
  for (auto it = ended_.begin(); it != ended_.end(); ++it)
    if (!it->posted) postStore(it);
  loop_.schedule(0, [this] { dispatch(); });
}

double Collection::progress() const {
  if (nodes_.empty()) return 1;
  double done = done_;
  for (const Place& p : places_)
    if (p.call) done += p.call->progress();
  return std::min(1.0, done / static_cast<double>(nodes_.size()));
}

// --- the modems ---

void Collection::checkModem(Place& place) {
  place.recheck = 0;
  place.state = ModemState::Checking;
  place.check = std::make_unique<ModemCheck>(loop_, modemPorts_, place.modem);
  place.check->start([this, &place](const std::optional<std::string>& fault) {
    modemChecked(place, fault);
  });
}

void Collection::modemChecked(Place& place, const std::optional<std::string>& fault) {
  // The check goes once its own handler has returned.
  loop_.schedule(0, [check = std::shared_ptr<ModemCheck>(std::move(place.check))] {});
  if (fault) {
    takeOut(place, *fault);
  } else {
    place.state = ModemState::Ready;
    if (place.saidOut && onMessage) onMessage("модем " + place.modem + " снова в работе");
    place.saidOut = false;
  }
  afterCheck();
}

// After the first checks, a run whose dialled nodes have no working modem calls nobody.
void Collection::afterCheck() {
  if (firstChecks_ && std::none_of(places_.begin(), places_.end(), [](const Place& p) {
        return p.state == ModemState::Checking;
      })) {
    firstChecks_ = false;
    noWorkingModem_ = std::none_of(places_.begin(), places_.end(), [](const Place& p) {
      return p.state == ModemState::Ready;
    });
    if (noWorkingModem_) waiting_.clear();
  }
  dispatch();
}

// Said once per outage: a check that finds the modem still out says nothing more. The modem
// is checked again later, unless the run is ending.
void Collection::takeOut(Place& place, const std::string& why) {
  place.state = ModemState::Out;
  if (!place.recheck && !stopping_)
    place.recheck = loop_.schedule(kModemRestMs, [this, &place] { checkModem(place); });
  if (place.saidOut) return;
  place.saidOut = true;
  if (onMessage) onMessage("модем " + place.modem + " выведен из работы: " + why +
            "; его узлы опрашивают другие модемы, проверка снова через " +
            std::to_string(kModemRestMs / 60000) + " мин");
}

// With every modem out, the dialled nodes that wait have nothing to be called through.
void Collection::failWithoutModem() {
  const bool anyModem = std::any_of(places_.begin(), places_.end(), [](const Place& p) {
    return p.state != ModemState::Out;
  });
  if (anyModem || places_.front().modem.empty()) return;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    const Node& node = nodes_[it->node];
    if (!node.dialled()) {
      ++it;
      continue;
    }
    if (onCall)
      onCall({node.number, node.name, store::Outcome::PortError, 0, 0, "нет исправного модема"});
    settle(false);
    it = waiting_.erase(it);
  }
}

// --- the share-out ---

bool Collection::busy(const Place& place) const { return place.claiming || place.call; }

bool Collection::canCarry(const Place& place, const Node& node) const {
  if (busy(place)) return false;
  return node.dialled() ? !place.modem.empty() && place.state == ModemState::Ready : true;
}

// Every free place takes the first due node it can carry; then a wake-up for the next one due.
// While the database does not answer, no node is claimed, but for one that asks it again.
void Collection::dispatch() {
  if (firstChecks_) return;
  failWithoutModem();
  const std::int64_t now = loop_.monotonicMs();
  for (Place& place : places_) {
    if (dbDownSinceMs_ >= 0 && !dbProbeClaim_) break;
    for (auto it = waiting_.begin(); !busy(place) && it != waiting_.end(); ++it) {
      if (it->dueMs > now || !canCarry(place, nodes_[it->node])) continue;
      const Turn turn = *it;
      waiting_.erase(it);
      dbProbeClaim_ = false;
      claim(place, turn);
      break;
    }
  }
  std::int64_t next = -1;
  for (const Turn& t : waiting_)
    if (t.dueMs > now && (next < 0 || t.dueMs < next)) next = t.dueMs;
  if (next >= 0) wakeAt(next);
  finishIfDone();
}

void Collection::finishIfDone() {
  const bool working = std::any_of(places_.begin(), places_.end(), [this](const Place& p) {
    return busy(p) || p.state == ModemState::Checking;
  });
  if (working || !waiting_.empty() || !ended_.empty() || finished_) return;
  finished_ = true;
  for (platform::TaskId* id : {&wake_, &keep_, &dbProbe_}) {
    if (*id) loop_.cancel(*id);
    *id = 0;
  }
  for (Place& place : places_) {
    if (place.recheck) loop_.cancel(place.recheck);
    place.recheck = 0;
  }
  if (onFinished) onFinished();
}

void Collection::wakeAt(std::int64_t dueMs) {
  if (wake_) loop_.cancel(wake_);
  wake_ = loop_.schedule(std::max<std::int64_t>(0, dueMs - loop_.monotonicMs()), [this] {
    wake_ = 0;
    dispatch();
  });
}

// --- one node ---

// The claim, with what the call needs to know of the node, asked away from the loop.
void Collection::claim(Place& place, Turn turn) {
  place.claiming = true;
  auto answer = std::make_shared<ClaimAnswer>();
  const int number = nodes_[turn.node].number;
  db_.post(
      ClaimJob(answer, number, runStart_, loop_.now()),
      [this, &place, turn, answer](const store::StoreError* failure) {
        place.claiming = false;
        if (failure) {
          databaseFailed();
          if (stopping_) {
            // The run ends: the node is not called.
          } else if (databaseGivenUp()) {
            const Node& node = nodes_[turn.node];
            if (onCall) onCall({node.number, node.name, store::Outcome::DbError, 0, 0,
                                failure->what()});
            settle(false);
          } else {
            waiting_.insert(waiting_.begin(), turn);
          }
          return dispatch();
        }
        databaseAnswered();
        if (!answer->claimed || stopping_) {
          if (answer->claimed) release(nodes_[turn.node].number);
          else settle(true);  // another collector has it, or has read it in this run
          return dispatch();
        }
        begin(place, turn, answer->history());
      });
}

void Collection::begin(Place& place, Turn turn, NodeHistory history) {
  const Node& node = nodes_[turn.node];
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
  const Node& node = nodes_[turn.node];
  if (result.interrupted) {
    release(node.number);
    return dispatch();
  }
  if (result.modemFault && !stopping_) {
    takeOut(place, result.call.error);
    release(node.number);
    ++turn.attempt;
    ++turn.modemFaults;
    turn.dueMs = loop_.monotonicMs();
    waiting_.insert(waiting_.begin(), turn);
    return dispatch();
  }
  CallLine line{node.number, node.name, result.call.outcome, result.call.records,
                static_cast<double>(loop_.monotonicMs() - place.startedMs) / 1000,
                result.call.error};
  ended_.push_back({turn, std::move(result), std::move(line)});
  writeReports(ended_.back());
  postStore(std::prev(ended_.end()));
  dispatch();
}

// An ok call's reports first, so that the read is on disk whatever the database does.
void Collection::writeReports(Ended& call) {
  const auto failure = WriteReportsOf(settings_.dataDir, call.result);
  if (!failure) return;
  reportsFailed_ = true;
  if (onMessage) onMessage(*failure);
}

// The call in one transaction, then the node's claim let go. The call's data stays here until
// the database has it.
void Collection::postStore(std::list<Ended>::iterator it) {
  it->posted = true;
  db_.post(StoreJob(&it->result.call),
      [this, it](const store::StoreError* failure) { stored(it, failure); });
}

void Collection::stored(std::list<Ended>::iterator it, const store::StoreError* failure) {
  if (!failure) {
    conclude(it);
    databaseAnswered();
  } else {
    databaseFailed();  // the call is still marked posted: giving up here leaves it to this
    if (databaseGivenUp() || stopping_) failStore(it, failure->what());
    else it->posted = false;  // stored when the database answers
  }
  dispatch();
}

// A call the database did not take: an ok one ends as db-error (its reports are on disk, and
// the next run reads its days again).
void Collection::failStore(std::list<Ended>::iterator it, const std::string& error) {
  if (onMessage) onMessage(error);
  if (it->line.outcome == store::Outcome::Ok) {
    it->line.outcome = store::Outcome::DbError;
    it->line.error = error;
  }
  release(it->line.node);
  conclude(it);
}

// The printed line, then the node's next turn or its final outcome.
void Collection::conclude(std::list<Ended>::iterator it) {
  Turn turn = it->turn;
  const CallLine line = std::move(it->line);
  const bool connected = it->result.connected;
  ended_.erase(it);
  if (onCall) onCall(line);
  const store::Outcome outcome = line.outcome;
  if (stopping_) {
    settle(outcome == store::Outcome::Ok);
  } else if (RedialAtOnce(outcome, connected) && !turn.redialled) {
    turn.redialled = true;
    turn.dueMs = loop_.monotonicMs();
    waiting_.insert(waiting_.begin(), turn);
  } else if (RetryLater(outcome) &&
             turn.attempt - turn.modemFaults <= settings_.recovery.retries) {
    ++turn.attempt;
    turn.dueMs = loop_.monotonicMs() + settings_.recovery.retryWaitMs;
    waiting_.push_back(turn);
  } else {
    settle(outcome == store::Outcome::Ok);
  }
}

void Collection::release(int node) {
  db_.post([node](store::Store& db) { db.releaseNode(node); });
}

void Collection::settle(bool ok) {
  ++done_;
  allOk_ = allOk_ && ok;
}

void Collection::keepClaims() {
  keep_ = loop_.schedule(store::kKeepClaimsMs, [this] { keepClaims(); });
  db_.post([](store::Store& db) { db.keepClaims(); });
}

// --- the database's answers ---

void Collection::databaseAnswered() {
  if (dbDownSinceMs_ < 0) return;
  dbDownSinceMs_ = -1;
  if (dbProbe_) loop_.cancel(dbProbe_);
  dbProbe_ = 0;
  dbProbeClaim_ = false;
  for (auto it = ended_.begin(); it != ended_.end(); ++it)
    if (!it->posted) postStore(it);
}

void Collection::databaseFailed() {
  const std::int64_t now = loop_.monotonicMs();
  if (dbDownSinceMs_ < 0) {
    dbDownSinceMs_ = now;
    dbBackOffMs_ = kFirstDbBackOffMs;
  }
  if (databaseGivenUp()) {
    giveUpWaiting("база данных недоступна дольше " +
                  std::to_string(settings_.recovery.dbWaitMs / 1000) + " с");
    return;
  }
  if (!dbProbe_) dbProbe_ = loop_.schedule(dbBackOffMs_, [this] { probeDatabase(); });
}

bool Collection::databaseGivenUp() const {
  return dbDownSinceMs_ >= 0 &&
         loop_.monotonicMs() - dbDownSinceMs_ >= settings_.recovery.dbWaitMs;
}

// Asks the database again: the calls waiting to be stored, and one claim.
void Collection::probeDatabase() {
  dbProbe_ = 0;
  dbBackOffMs_ = std::min(2 * dbBackOffMs_, kLongestDbBackOffMs);
  bool asked = false;
  for (auto it = ended_.begin(); it != ended_.end(); ++it)
    if (!it->posted) {
      postStore(it);
      asked = true;
    }
  dbProbeClaim_ = true;
  if (!asked && waiting_.empty()) databaseAnswered();  // nothing left to ask it
  dispatch();
}

// The nodes not yet called end without a call, and the calls waiting to be stored fail.
void Collection::giveUpWaiting(const std::string& error) {
  for (const Turn& turn : waiting_) {
    const Node& node = nodes_[turn.node];
    if (onCall) onCall({node.number, node.name, store::Outcome::DbError, 0, 0, error});
    settle(false);
  }
  waiting_.clear();
  for (auto it = ended_.begin(); it != ended_.end();) {
    const auto next = std::next(it);
    if (!it->posted) failStore(it, error);
    it = next;
  }
}

}  // namespace collector
