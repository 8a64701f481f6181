#pragma once
// A collection run: every node read once, through a pool of modems that each carry one call at
// a time, all on one event loop. Nodes are shared out over the free modems in directory order;
// a node with a port of its own needs no modem and takes any free place. Before its call a
// node is claimed in the database, so that collectors sharing one database never call the same
// node at once and do not call again a node that another has read in this run. After an ok
// call the reports are written, then the call is stored in one transaction; a failed call
// stores its outcome alone. Failed nodes come back by the recovery policy (recovery.h) while
// the others go on.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collector/call.h"
#include "collector/nodes.h"
#include "collector/recovery.h"
#include "platform/event_loop.h"
#include "platform/serial.h"
#include "store/store.h"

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

// The ports of one call of a node (a trace file per call is made here). `attempt` counts the
// node's calls in this run from 1.
using CallPorts = std::function<platform::DeviceFactory(const Node& node, int attempt)>;

class Collection {
 public:
  Collection(platform::EventLoop& loop, store::Store& db, std::vector<std::string> modems,
             std::vector<Node> nodes, CollectionSettings settings, CallPorts ports);
  ~Collection();
  Collection(const Collection&) = delete;
  Collection& operator=(const Collection&) = delete;

  std::function<void(const CallLine&)> onCall;                // every call, as it ends
  std::function<void(const std::string& message)> onMessage;  // a failure beside an outcome
  std::function<void()> onFinished;                           // every node has its outcome

  void start();
  // Ends the run early: no further call begins, the calls under way hang up and are neither
  // stored nor printed; onFinished follows once every port is closed.
  void stop();
  // Every node ended ok (a node another collector read in this run counts as ok).
  bool allOk() const;
  // Some ok call's reports could not be written (its data is in the database all the same).
  bool reportsFailed() const { return reportsFailed_; }
  int nodesDone() const { return done_; }
  int nodeCount() const { return static_cast<int>(nodes_.size()); }
  // How far the run is, 0 to 1: the nodes done, and the calls under way by the share of their
  // read, over all the nodes.
  double progress() const;

 private:
  struct Turn {
    std::size_t node;          // index into nodes_
    int attempt = 1;           // calls of the node in this run, this one included
    bool redialled = false;    // the at-once redial after a lost link was used
    std::int64_t dueMs = 0;
  };
  struct Place {
    std::string modem;               // empty: no modem (direct nodes only)
    std::unique_ptr<NodeCall> call;  // the call it carries
    std::int64_t startedMs = 0;      // when the call began, on the loop's monotonic clock
  };

  void dispatch();
  bool canCarry(const Place& place, const Node& node) const;
  void begin(Place& place, Turn turn);
  void ended(Place& place, Turn turn, CallResult result);
  void store(CallResult& result, CallLine& line);
  void release(int node);
  void settle(bool ok);  // a node has its final outcome
  void wakeAt(std::int64_t dueMs);

  platform::EventLoop& loop_;
  store::Store& db_;
  std::vector<Node> nodes_;
  CollectionSettings settings_;
  CallPorts ports_;
  std::vector<Place> places_;
  std::vector<Turn> waiting_;  // in the order they are due, then directory order
  store::Moment runStart_;
  int done_ = 0;
  bool allOk_ = true;
  bool reportsFailed_ = false;
  bool finished_ = false;
  bool stopping_ = false;
  platform::TaskId wake_ = 0;
};

}  // namespace collector
