#pragma once
// A collection run: every node read once, through a pool of modems that each carry one call at
// a time, all on one event loop. Nodes are shared out over the free modems in directory order;
// a node with a port of its own needs no modem and takes any free place. Before its call a
// node is claimed in the database, so that collectors sharing one database never call the same
// node at once and do not call again a node that another has read in this run. After an ok
// call the reports are written, then the call is stored in one transaction; a failed call
// stores its outcome alone. Failed nodes come back by the recovery policy (recovery.h) while
// the others go on.
//
// Each modem is checked before the first call (its port opens, it answers OK to AT). A modem
// that fails then, or whose port fails or stays silent in a call, is taken out of the pool and
// checked again after kModemRestMs; its node goes back to the queue for the others and the run
// says once which modem is out and why. A run whose dialled nodes have no working modem at the
// start makes no call at all (noWorkingModem()).
//
// The database is reached only through a StoreRunner, never from the loop itself: a call's read
// stays in memory until it is stored, and while the database cannot be reached no node is
// claimed; it is asked again with back-off, and only a database still unreachable after the
// policy's database wait fails the calls.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "collector/call.h"
#include "collector/modem_check.h"
#include "collector/nodes.h"
#include "collector/recovery.h"
#include "platform/event_loop.h"
#include "platform/serial.h"
#include "store/store.h"
#include "store/store_runner.h"

namespace collector {

struct CollectionSettings {
  CallSettings call;
  RecoveryPolicy recovery;
  std::string dataDir;  // the data folder, ending in "/"
};

// One call as the output shows it.
struct CallLine {
  int node = 0;
  std::string name;
  store::Outcome outcome = store::Outcome::Ok;
  int records = 0;
  double seconds = 0;
  std::string error;
};
// The line's six tab-separated fields: node, name, outcome, records, seconds, error (names and
// errors with their control characters replaced), without a line end.
std::string CallLineText(const CallLine& line);

// The ports of one call of a node (a trace file per call is made here). `attempt` counts the
// node's calls in this run from 1.
using CallPorts = std::function<platform::DeviceFactory(const Node& node, int attempt)>;

// A modem out of the pool is checked again after this long.
constexpr std::int64_t kModemRestMs = 180000;

class Collection {
 public:
  // `modemPorts` opens the modems for their checks.
  Collection(platform::EventLoop& loop, store::StoreRunner& db, std::vector<std::string> modems,
             std::vector<Node> nodes, CollectionSettings settings, CallPorts ports,
             platform::DeviceFactory modemPorts);
  ~Collection();
  Collection(const Collection&) = delete;
  Collection& operator=(const Collection&) = delete;

  std::function<void(const CallLine&)> onCall;                // every call, as it ends
  std::function<void(const std::string& message)> onMessage;  // a failure beside an outcome
  std::function<void()> onFinished;                           // every node has its outcome

  void start();
  // Ends the run early: no further call begins, the calls under way hang up and are neither
  // stored nor printed; onFinished follows once every port is closed and every call that
  // ended before is stored.
  void stop();
  // Every node ended ok (a node another collector read in this run counts as ok).
  bool allOk() const;
  // Some ok call's reports could not be written (its data is in the database all the same).
  bool reportsFailed() const { return reportsFailed_; }
  // The run ended before any call: dialled nodes, and no modem passed its check.
  bool noWorkingModem() const { return noWorkingModem_; }
  int nodesDone() const { return done_; }
  int nodeCount() const { return static_cast<int>(nodes_.size()); }
  // How far the run is, 0 to 1: the nodes done, and the calls under way by the share of their
  // read, over all the nodes.
  double progress() const;

 private:
  struct Turn {
    std::size_t node;          // index into nodes_
    int attempt = 1;           // calls of the node in this run, this one included
    int modemFaults = 0;       // of them, calls that a modem's fault ended (not counted)
    bool redialled = false;    // the at-once redial after a lost link was used
    std::int64_t dueMs = 0;
  };
  enum class ModemState { Checking, Ready, Out };
  struct Place {
    std::string modem;               // empty: no modem (direct nodes only)
    ModemState state = ModemState::Ready;
    std::unique_ptr<ModemCheck> check;  // while the modem is checked
    bool claiming = false;           // a node's claim is being taken for it
    std::unique_ptr<NodeCall> call;  // the call it carries
    std::int64_t startedMs = 0;      // when the call began, on the loop's monotonic clock
    platform::TaskId recheck = 0;    // Out: the next check
    bool saidOut = false;            // the run has said that the modem is out
  };
  // A call that ended, until the database has it.
  struct Ended {
    Turn turn;
    CallResult result;
    CallLine line;
    bool posted = false;  // its store is under way
  };

  void checkModem(Place& place);
  void modemChecked(Place& place, const std::optional<std::string>& fault);
  void afterCheck();
  void takeOut(Place& place, const std::string& why);
  void failWithoutModem();
  void dispatch();
  bool canCarry(const Place& place, const Node& node) const;
  bool busy(const Place& place) const;
  void claim(Place& place, Turn turn);
  void begin(Place& place, Turn turn, NodeHistory history);
  void ended(Place& place, Turn turn, CallResult result);
  void writeReports(Ended& call);
  void postStore(std::list<Ended>::iterator it);
  void stored(std::list<Ended>::iterator it, const store::StoreError* failure);
  void failStore(std::list<Ended>::iterator it, const std::string& error);
  void conclude(std::list<Ended>::iterator it);
  void release(int node);
  void settle(bool ok);  // a node has its final outcome
  void wakeAt(std::int64_t dueMs);
  void keepClaims();
  // The database: reached, or not reached (asked again with back-off until the wait is over).
  void databaseAnswered();
  void databaseFailed();
  bool databaseGivenUp() const;
  void probeDatabase();
  void giveUpWaiting(const std::string& error);
  void finishIfDone();

  platform::EventLoop& loop_;
  store::StoreRunner& db_;
  std::vector<Node> nodes_;
  CollectionSettings settings_;
  CallPorts ports_;
  platform::DeviceFactory modemPorts_;
  std::list<Place> places_;
  std::vector<Turn> waiting_;  // in the order they are due, then directory order
  std::list<Ended> ended_;     // calls that ended, until stored
  store::Moment runStart_;
  int done_ = 0;
  bool allOk_ = true;
  bool reportsFailed_ = false;
  bool firstChecks_ = false;  // the modems' first checks are under way
  bool noWorkingModem_ = false;
  bool finished_ = false;
  bool stopping_ = false;
  platform::TaskId wake_ = 0;
  platform::TaskId keep_ = 0;
  std::int64_t dbDownSinceMs_ = -1;  // the database failed since, with no answer after
  std::int64_t dbBackOffMs_ = 0;
  bool dbProbeClaim_ = false;        // one claim may ask the database that failed
  platform::TaskId dbProbe_ = 0;
};

}  // namespace collector
