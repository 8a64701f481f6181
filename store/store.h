#pragma once
// The collection database: what arccollect read from each node, kept for billing and for the
// people who query it. One interface over two dialects, SQLite (a file, nothing to start) and
// PostgreSQL (a server shared by several collectors); the dialect's SQL lives in one file each,
// every value is a bound parameter, and the schema carries its version. A call is stored in
// one transaction or not at all.
//
// What is stored is the meter's own records, as the archive read brought them: the day slots
// (64 words each, keyed by the day of their stamp) and the month entries. The hourly, daily
// and monthly readings of the public views are decoded from them by the export's rules, so
// the database and the reports never disagree.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace store {

// A calendar day and a minute of the meter's or the PC's local time. The PC's times carry
// their offset from UTC, so that they are instants whatever the time zone or daylight saving
// did since; the meter's clock knows no zone (its offset stays 0).
struct Date {
  int year = 0, month = 0, day = 0;
  friend auto operator<=>(const Date&, const Date&) = default;
};
struct Moment {
  Date date;
  int hour = 0, minute = 0, second = 0;
  int utcOffsetSeconds = 0;  // local time less UTC
  friend auto operator<=>(const Moment&, const Moment&) = default;
};

// One day slot of the archive as read: 64 words, word 48 the packed stamp of its day.
using DaySlot = std::vector<std::uint32_t>;  // size 64
// One month slot of the monthly area (64 words: twelve entries of five words, point codes in
// words 62 and 63).
using MonthSlot = std::vector<std::uint32_t>;  // size 64

// The outcome of one call, as arccollect prints it.
enum class Outcome { Ok, Busy, NoCarrier, NoDialtone, NoAnswer, ModemError, NoLink, PortError,
                     DbError };
const char* OutcomeText(Outcome outcome);  // "ok", "busy", "no-carrier", ...

struct Call {
  int node = 0;              // node number of the directory
  std::string name;          // node name (UTF-8), kept up to date in the nodes table
  Moment started, finished;  // PC clock, with its offset
  Outcome outcome = Outcome::Ok;
  int records = 0;           // records read in the call
  std::string error;         // the failure's text, empty when ok
  std::optional<Moment> meterClock;      // the meter's clock as read
  std::optional<int> clockOffsetSeconds; // meter clock less PC clock at the read
  std::vector<DaySlot> daySlots;         // slots with data only (stamp neither 0 nor all ones)
  // The month slots 130 to 148 of the record store (monthSlots[i] is slot 130 + i, positions
  // 8320 + 64 i), when the monthly area was read; empty when it was not. MonthSlotsOf gives them.
  std::vector<MonthSlot> monthSlots;
};

// A call's slots from the record store of its read: the day slots with data (positions 0 to
// 8319), and the month slots 130 to 148.
std::vector<DaySlot> DaySlotsOf(const std::vector<std::uint32_t>& archiveValues);
std::vector<MonthSlot> MonthSlotsOf(const std::vector<std::uint32_t>& archiveValues);

// What storing a call changed.
struct Stored {
  int hoursAdded = 0;
  int hoursReplaced = 0;  // stored hours whose re-read value differed
};

// A meter whose clock was off by more than this at its last read is flagged in the fleet: its
// days are stamped by a wrong clock, and --sync-clock is for it.
constexpr int kClockOffLimitSeconds = 3600;

// A finding is open in the fleet while it is dated within this many days up to today.
constexpr int kOpenFindingDays = 31;

// One row of the fleet (arccollect --status, arcview).
struct NodeStatus {
  int node = 0;
  std::string name;
  std::optional<Moment> lastOk;          // finish of the last successful call, PC local time
  std::optional<Moment> newestHour;      // newest hour stored (meter time) up to tomorrow
  std::optional<Outcome> lastOutcome;
  std::optional<Moment> lastCall;        // finish of the last call, whatever its outcome (PC)
  std::optional<int> clockOffsetSeconds; // of the last call that read the clock
  int findings = 0;                      // findings dated in the last kOpenFindingDays days
  bool clockOff() const {
    return clockOffsetSeconds && std::abs(*clockOffsetSeconds) > kClockOffLimitSeconds;
  }
};

// Decoded readings, scaled by the point factor as in the reports. Index 0 is channel 1.
struct HourReading {
  Moment time;  // the hour's start, meter time
  double reading[2] = {0, 0};
};
// The consumption of a calendar day is the reading at the next day's 0:00 less the reading at
// this day's 0:00 (the consumption view). A day without the next day's reading (today) gets the
// part so far, its newest hour less its 0:00, marked partial.
struct DayReading {
  Date date;
  double reading[2] = {0, 0};                 // counter at hour 0
  std::optional<double> consumption[2];       // none: a reading is missing
  bool partial[2] = {false, false};           // consumption so far, the day not yet over
  double hours[2] = {0, 0};                   // operating time counter / 100
  bool complete = false;                      // all 24 hours of the day were read
  int hoursRead = 0;                          // hours of the day with a reading
};

// A number to doubt, with its reason: a row of the findings view.
struct Finding {
  int node = 0;
  Date date;
  std::string kind;    // hours-missing, counter-down, erased-word, no-operation, ...
  std::string detail;  // why, with the numbers
};

// A database error: the message names what failed and never contains a password.
struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How often a collector keeps its claims (Store::keepClaims).
constexpr long kKeepClaimsMs = 60000;

class Store {
 public:
  virtual ~Store() = default;

  // --- collection ---
  // The newest day with a stored day slot of the node, at or before `notAfter` (the PC's
  // tomorrow: a day stamped later by a meter whose clock ran ahead is kept, but is no newest).
  virtual std::optional<Date> lastStoredDay(int node, const Date& notAfter) = 0;
  // Whether a month slot read covers the given month for the node.
  virtual bool hasMonthlyRead(int node, int year, int month) = 0;
  // Claims the node for this collector until release (or the collector's death). False when
  // another collector holds it (another process on a PostgreSQL database, another store of
  // this process on either), or when a call of the node finished ok at or after `runStart`
  // (it was read in this run by someone else; instants compared, so that a change of time zone
  // or of daylight saving between runs changes nothing).
  virtual bool claimNode(int node, const Moment& runStart) = 0;
  virtual void releaseNode(int node) = 0;
  // Tells the other collectors that this one's claims still hold: a claim that is not kept
  // at least every kKeepClaimsMs lapses (on SQLite, where a collector that died holds no lock
  // that the database could free). Also takes again the claims that a lost connection took.
  virtual void keepClaims() = 0;
  // Throws StoreError naming why when the database cannot be written (a read-only file, a
  // role that may only read); writes nothing.
  virtual void checkWritable() = 0;
  // Notes a modem that called in: its peer address and identification, and the node that this
  // names (none: an identification the directory does not know). Counted per peer and
  // identification in the public view arrivals.
  virtual void noteArrival(const std::string& peer, const std::string& id,
                           std::optional<int> node, const Moment& seen) = 0;
  // The node's modem is connected to this listener now (peer: its address and port), or no
  // longer. A link that its listener does not keep (keepModemLinks, at least every
  // kKeepClaimsMs) lapses, so that a listener that died shows no modem connected.
  virtual void noteModemLink(int node, const std::string& peer) = 0;
  virtual void dropModemLink(int node) = 0;
  virtual void keepModemLinks() = 0;
  // The nodes whose modems are connected to a listener now, with the peer of each.
  virtual std::map<int, std::string> modemLinks() = 0;
  // Stores the call in one transaction: the call row, and for an ok call its slots and the
  // readings decoded from them. Throws StoreError; then nothing of the call is stored. A slot
  // whose stamp is no calendar day is left out (it has no place in time); a reading of 0 is
  // the meter's "no reading" and never replaces a stored one.
  virtual Stored storeCall(const Call& call) = 0;

  // --- reading back ---
  virtual std::vector<NodeStatus> fleet() = 0;
  // Day slots whose day lies in [from, to], in day order.
  virtual std::vector<DaySlot> daySlots(int node, const Date& from, const Date& to) = 0;
  // The stored month slots of the node, the newest read of each slot, as Call::monthSlots
  // holds them (index i is slot 130 + i; a slot never read is all zeros); empty when none.
  virtual std::vector<MonthSlot> monthSlots(int node) = 0;
  virtual std::vector<DayReading> days(int node, const Date& from, const Date& to) = 0;
  virtual std::vector<HourReading> hours(int node, const Date& day) = 0;
  // The days of every node in [from, to] (as days() gives them, without the part of a day so
  // far) and the month slots of every node (as monthSlots() gives them), by node: what a
  // statement of the whole fleet reads, one query each.
  virtual std::map<int, std::vector<DayReading>> fleetDays(const Date& from, const Date& to) = 0;
  virtual std::map<int, std::vector<MonthSlot>> fleetMonthSlots() = 0;
  // The findings of every node dated in [from, to], by node, date and kind.
  virtual std::vector<Finding> findings(const Date& from, const Date& to) = 0;
};

// How a program uses the database. A reader (the window, --status, --report) never makes
// one: a missing SQLite file, or a database without the collection's schema, is an error.
enum class Access { ReadWrite, ReadOnly };

// Opens (and, for ReadWrite, creates or upgrades) the database of a URL: "sqlite:PATH" or
// "postgresql://..." / "postgres://...". Throws StoreError naming the database (password
// hidden) when it cannot be opened, holds no collection yet (ReadOnly) or is newer than this
// program knows.
std::unique_ptr<Store> OpenStore(const std::string& url, Access access = Access::ReadWrite);

// The database a program uses: the URL given (--db), else the data folder's own SQLite file,
// "sqlite:<data folder>tm517.sqlite" (the folder with its closing "/").
std::string DatabaseUrl(const std::string& given, const std::string& dataDir);

// The URL with any password replaced by "***", for messages and traces.
std::string RedactedUrl(const std::string& url);

}  // namespace store
