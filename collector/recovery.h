#pragma once
// How the collector recovers from faults, level by level. Every level is decided from the
// outcome of what failed, never from message texts.
//
//   1. A record: a reply that is late, damaged or answers another request is asked for again
//      by the exchange engine, after the line has gone quiet; six failures in a row end the
//      read (archive::kArcgsmRules.giveUpAfter), and the call with it.
//   2. A call: a call whose link was lost after the modem had connected (the carrier dropped,
//      or the meter fell silent in the middle of the read) is dialled again at once, once: the
//      line was good a moment ago. Nothing of the lost call is stored.
//   3. A node: a node whose call failed is tried again after the retry wait, while the other
//      nodes go on, up to the number of retries. A busy line, a dial nobody answers or a modem
//      without a dial tone may be free later; a node's own port that does not open will not be
//      by then.
//   4. A modem: a modem whose port does not open or fails, or that does not answer AT, is out
//      of the pool until a later check finds it working; the node it was calling goes back to
//      the queue, and that call counts against neither the node's retries nor its outcomes.
//   5. The database: a read that could not be stored is kept until it is, and no node is
//      claimed meanwhile; the database is asked again after 1 s, 2 s, 4 s ... (at most every
//      30 s). Only a database that stays unreachable for the database wait fails the calls
//      (db-error), and the nodes not yet called with them.
#include <cstdint>

#include "store/store.h"

namespace collector {

struct RecoveryPolicy {
  int retries = 2;                   // further calls of a failed node in one run
  std::int64_t retryWaitMs = 60000;  // from a failed call to the next call of that node
  std::int64_t dbWaitMs = 300000;    // the longest the run waits for a database that failed
};

// Whether a node that ended so is called again later in the run.
inline bool RetryLater(store::Outcome outcome) {
  switch (outcome) {
    case store::Outcome::Busy:
    case store::Outcome::NoCarrier:
    case store::Outcome::NoDialtone:
    case store::Outcome::NoAnswer:
    case store::Outcome::ModemError:
    case store::Outcome::NoLink:
      return true;
    case store::Outcome::Ok:
    case store::Outcome::PortError:
    case store::Outcome::DbError:
      return false;
  }
  return false;
}

// Whether a call that ended so after the modem had connected is dialled again at once.
inline bool RedialAtOnce(store::Outcome outcome, bool connected) {
  return connected && (outcome == store::Outcome::NoCarrier || outcome == store::Outcome::NoLink);
}

}  // namespace collector
