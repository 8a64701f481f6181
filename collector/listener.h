#pragma once
// The listener: nodes whose modems call in. A GPRS/LTE modem behind an operator's NAT cannot be
// dialled or reached; it connects out to us, sends its identification as the first line, and
// then carries the meter's line on that connection. Every connection lives on the one event
// loop; a connection that waits costs a socket and a timer, no processor time.
//
// A new connection identifies itself within the id wait by its first line (up to CR or LF, at
// most kLongestId bytes of printable ASCII, spaces around it dropped), or is closed. At most
// maxPending connections wait for their identification at once, kPendingPerPeer of them from one
// address (one whose first line has come with it waits for nothing and is let in); a peer
// outside the allowed networks is closed at accept. A known identification
// names a node: the node is claimed as for a dialled call, unless a call of it ended ok within
// the re-read time, and read over the connection with the call's plan; the call is stored in one
// transaction and reported as a call (onCall, with the peer). A second connection of a node
// whose read is under way is closed; one whose earlier connection is idle replaces that one. A
// kept connection is read again once the re-read time has passed. Every identification given,
// known or not, is noted in the database's arrivals.
//
//   collector::Listener listener(loop, *stores, nodes, settings);
//   listener.listen("0.0.0.0:4059");
//   listener.onCall = [](const CallLine& line, const std::string& peer) { ... };
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collector/call.h"
#include "collector/collection.h"
#include "collector/node_turn.h"
#include "collector/nodes.h"
#include "platform/event_loop.h"
#include "store/store_runner.h"

class QTcpServer;

namespace collector {

struct ListenSettings {
  CallSettings call;
  std::int64_t idWaitMs = 10000;             // from the accept to the identification, at most
  std::int64_t rereadAfterMs = 12 * 3600000LL;  // a node read ok within this is not read again
  bool keepOpen = true;                      // after the read: keep the connection, or close it
  int maxPending = 256;                      // connections waiting for their identification
  std::vector<std::string> allow;            // the peers' networks (CIDR); empty: any peer
  std::string dataDir;                       // the data folder, ending in "/"
  std::string traceDir;                      // a trace file per read; empty: none
};

constexpr std::size_t kLongestId = 64;
constexpr int kPendingPerPeer = 8;
// A kept connection whose read failed is read again after this long; one whose node needed no
// read (read lately, or by another listener) is looked at again after the re-read time, but
// at least this often, so that a node read hours before the modem came is not left for twice
// the re-read time.
constexpr std::int64_t kShortestRecheckMs = 60000;
constexpr std::int64_t kLongestRecheckMs = 3600000;

// The identification of a first line (its bytes before CR or LF): trimmed of spaces; nullopt
// when it is longer than kLongestId, empty, or holds anything but printable ASCII.
std::optional<std::string> IdentificationOf(const std::string& line);

// Checks a --allow text ("10.0.0.0/8", "2001:db8::/32", "192.0.2.7"); a ConversionError names it.
void CheckNetworkText(const std::string& cidr);

class Listener {
 public:
  Listener(platform::EventLoop& loop, store::StoreRunner& db, std::vector<Node> nodes,
           ListenSettings settings);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Listens on "[HOST:]PORT" (HOST a name or address, "[v6]" in brackets; none: every address),
  // sharing the port with other listeners (SO_REUSEPORT). Throws platform::Error naming it.
  void listen(const std::string& address);
  // Takes a socket that listens already (systemd's socket activation).
  void adopt(int listeningFd);

  std::function<void(const CallLine& line, const std::string& peer)> onCall;
  std::function<void(const std::string& message)> onMessage;
  std::function<void()> onStopped;  // after stop(): every read ended and every call stored

  // Stops accepting and closes every connection; reads under way end as interrupted calls and
  // nothing of them is stored.
  void stop();
  // The nodes whose modems are connected now, by number.
  std::vector<int> connectedNodes() const;

 private:
  enum class State { Identifying, Claiming, Reading, Idle };
  struct Connection;
  class SocketDevice;

  void serve(std::unique_ptr<QTcpServer> server);
  void accepted(QTcpServer& server);
  void identifying(Connection& c);
  void identified(Connection& c, const std::string& id);
  void claim(Connection& c);
  void read(Connection& c, const ClaimAnswer& answer);
  void callEnded(std::uint64_t key, CallResult result);
  void rest(Connection& c, std::int64_t recheckMs);
  void noteArrival(const Connection& c, const std::string& id, const Node* node);
  void close(std::uint64_t key);
  void keepClaims();
  void stopIfDone();
  Connection* find(std::uint64_t key);

  platform::EventLoop& loop_;
  store::StoreRunner& db_;
  std::vector<Node> nodes_;
  ListenSettings settings_;
  std::map<std::string, std::size_t> byId_;       // identification -> index into nodes_
  std::vector<std::unique_ptr<QTcpServer>> servers_;
  std::map<std::uint64_t, Connection> connections_;
  std::map<std::size_t, std::uint64_t> holders_;  // node index -> its connection
  std::map<std::string, int> pendingByPeer_;      // connections identifying, by address
  int pending_ = 0;
  std::uint64_t nextKey_ = 1;
  int storing_ = 0;  // calls on their way to the database
  platform::TaskId keep_ = 0;
  bool stopping_ = false;
};

}  // namespace collector
