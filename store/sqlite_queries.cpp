// Every statement of the store in SQLite's dialect. Times are kept as text that sorts as time.
#include "store/queries.h"

namespace store {
namespace {

// The #include pastes that file's text in as the initializer, so the file must hold nothing but a
// string literal (adjacent literals join into one). The semicolon on the next line closes the
// declaration, and the array's size, with its terminating null, comes from that text.
constexpr char kSchema[] =
#include "schema_sqlite.inc"
    ;
// Built the same way as kSchema. It is listed second in schemaSteps, and the order of that list,
// not the order of these declarations, is what the Queries object holds.
constexpr char kDecimalsInstants[] =
#include "schema_sqlite_decimals_instants.inc"
    ;
// Declared here before kArrivals, but in schemaSteps it comes after kClaimRows, which sits third,
// between kDecimalsInstants and this step.
constexpr char kConsumption[] =
#include "schema_sqlite_consumption.inc"
    ;
// The last step of schemaSteps, after kConsumption.
constexpr char kArrivals[] =
#include "schema_sqlite_arrivals.inc"
    ;

// Collectors sharing the file claim nodes by rows: the holder, and the instant (seconds since
// 1970, UTC) after which the claim is void unless renewed.
constexpr char kClaimRows[] =
    "CREATE TABLE claims ("
    " node INTEGER PRIMARY KEY,"
    " holder TEXT NOT NULL,"
    " expires INTEGER NOT NULL)";

}  // namespace

// Builds the dialect's table of statements once, on the first call; C++ makes the initialization
// of a function-local static thread-safe. Its designated initializers must follow the declaration
// order of Queries' members, so a new statement goes in at its member's place. Times compared with
// BETWEEN, max() or substr() rely on text that sorts as time: newestHourDay keeps the first ten
// characters of the newest hour, and upsertDay counts a day's hours from "?2 || ' 00:00'" to "?2
// || ' 23:00'".
const Queries& SqliteQueries() {
  // BEGIN IMMEDIATE takes SQLite's write lock at the start, so a competing writer is turned away
  // at the begin and not halfway through. tryClaim and releaseClaim are null here, and the claims
  // go through claim rows instead. In claimRow, RETURNING 1 gives a row only when the insert or
  // the guarded update took place. If holder A's claim expires at now + 60, holder B gets no row
  // at now + 10 and gets 1 from now + 60 on. Modem links lapse the same way through alive_until.
  static const Queries q{
      .schemaSteps = {kSchema, kDecimalsInstants, kClaimRows, kConsumption, kArrivals},
      .findingsVersion = 4,
      .beginWrite = "BEGIN IMMEDIATE",
      .lockSchema = "",
      .hasVersionTable = "SELECT count(*) FROM sqlite_master "
                         "WHERE type = 'table' AND name = 'store_version'",
      .versionTable = "CREATE TABLE IF NOT EXISTS store_version (version INTEGER NOT NULL)",
      .selectVersion = "SELECT version FROM store_version",
      .deleteVersion = "DELETE FROM store_version",
      .insertVersion = "INSERT INTO store_version (version) VALUES (?1)",
      .explain = "EXPLAIN QUERY PLAN ",

      .upsertNode = "INSERT INTO nodes (node, name) VALUES (?1, ?2) "
                    "ON CONFLICT (node) DO UPDATE SET name = excluded.name "
                    "WHERE name IS NOT excluded.name",
      .insertCall = "INSERT INTO call_log (node, started, finished, outcome, records, error, "
                    "meter_clock, clock_offset, months_read, hours_added, hours_replaced) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
      .upsertDaySlot = "INSERT INTO day_slots (node, day, words) VALUES (?1, ?2, ?3) "
                       "ON CONFLICT (node, day) DO UPDATE SET words = excluded.words",
      .upsertMonthSlot = "INSERT INTO month_slots (node, slot, words) VALUES (?1, ?2, ?3) "
                         "ON CONFLICT (node, slot) DO UPDATE SET words = excluded.words",
      .selectHoursBetween = "SELECT time, reading1, reading2 FROM hours "
                            "WHERE node = ?1 AND time BETWEEN ?2 AND ?3",
      .insertHour = "INSERT INTO hours (node, time, reading1, reading2) VALUES (?1, ?2, ?3, ?4)",
      .updateHour = "UPDATE hours SET reading1 = ?3, reading2 = ?4 WHERE node = ?1 AND time = ?2",
      .upsertDay = "INSERT INTO days (node, date, reading1, reading2, hours1, hours2, hours_read) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, (SELECT count(*) FROM hours WHERE node = ?1 "
                   "AND time BETWEEN ?2 || ' 00:00' AND ?2 || ' 23:00' "
                   "AND (reading1 IS NOT NULL OR reading2 IS NOT NULL))) "
                   "ON CONFLICT (node, date) DO UPDATE SET "
                   "reading1 = excluded.reading1, reading2 = excluded.reading2, "
                   "hours1 = excluded.hours1, hours2 = excluded.hours2, "
                   "hours_read = excluded.hours_read",
      .upsertMonth = "INSERT INTO months (node, month, reading1, reading2) "
                     "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (node, month) DO UPDATE SET "
                     "reading1 = excluded.reading1, reading2 = excluded.reading2",
      .lastStoredDay = "SELECT max(day) FROM day_slots WHERE node = ?1 AND day <= ?2",
      .monthlyRead = "SELECT 1 FROM call_log WHERE node = ?1 AND outcome = 'ok' "
                     "AND months_read = 1 AND coalesce(meter_clock, started) >= ?2 "
                     "AND coalesce(meter_clock, started) < ?3 LIMIT 1",
      .upsertArrival = "INSERT INTO arrival_log (peer, id, first_seen, last_seen, count, node) "
                       "VALUES (?1, ?2, ?3, ?3, 1, ?4) ON CONFLICT (peer, id) DO UPDATE SET "
                       "last_seen = excluded.last_seen, count = arrival_log.count + 1, "
                       "node = excluded.node",
      .upsertModemLink = "INSERT INTO modem_links (node, peer, holder, alive_until) "
                         "VALUES (?1, ?2, ?3, unixepoch() + ?4) ON CONFLICT (node) DO UPDATE SET "
                         "peer = excluded.peer, holder = excluded.holder, "
                         "alive_until = excluded.alive_until",
      .deleteModemLink = "DELETE FROM modem_links WHERE node = ?1 AND holder = ?2",
      .renewModemLinks = "UPDATE modem_links SET alive_until = unixepoch() + ?2 WHERE holder = ?1",
      .modemLinks = "SELECT node, peer FROM modem_links WHERE alive_until >= unixepoch()",
      .okCallSince = "SELECT 1 FROM call_log WHERE node = ?1 AND outcome = 'ok' "
                     "AND finished >= ?2 LIMIT 1",
      .tryClaim = nullptr,
      .releaseClaim = nullptr,
      // One statement, so one transaction: a claim of another holder stands until it expires.
      .claimRow = "INSERT INTO claims (node, holder, expires) VALUES (?1, ?2, unixepoch() + ?3) "
                  "ON CONFLICT (node) DO UPDATE SET holder = excluded.holder, "
                  "expires = excluded.expires "
                  "WHERE claims.expires <= unixepoch() OR claims.holder = excluded.holder "
                  "RETURNING 1",
      .renewClaimRows = "UPDATE claims SET expires = unixepoch() + ?2 WHERE holder = ?1",
      .releaseClaimRow = "DELETE FROM claims WHERE node = ?1 AND holder = ?2",
      .claimHolder = "SELECT holder FROM claims WHERE node = ?1",
      .checkedDays = "SELECT date, reading1, reading2, hours1, hours2, hours_read FROM days "
                     "WHERE node = ?1 AND date BETWEEN ?2 AND ?3 ORDER BY date",
      .newestHourDay = "SELECT substr(max(time), 1, 10) FROM hours WHERE node = ?1",
      .deleteFindings = "DELETE FROM day_findings WHERE node = ?1 AND date BETWEEN ?2 AND ?3",
      .insertFinding = "INSERT INTO day_findings (node, date, kind, detail) "
                       "VALUES (?1, ?2, ?3, ?4)",
      .storedDaySpans = "SELECT node, min(date), max(date) FROM days GROUP BY node",

      .fleet =
          "SELECT n.node, n.name, "
          "(SELECT max(finished) FROM call_log c WHERE c.node = n.node AND c.outcome = 'ok'), "
          "(SELECT max(time) FROM hours h WHERE h.node = n.node "
          " AND h.time < date('now', 'localtime', '+2 days')), "
          "(SELECT outcome FROM call_log c WHERE c.node = n.node "
          " ORDER BY finished DESC, id DESC LIMIT 1), "
          "(SELECT max(finished) FROM call_log c WHERE c.node = n.node), "
          "(SELECT clock_offset FROM call_log c WHERE c.node = n.node "
          " AND clock_offset IS NOT NULL ORDER BY finished DESC, id DESC LIMIT 1) "
          "FROM nodes n ORDER BY n.node",
      .daySlots = "SELECT words FROM day_slots WHERE node = ?1 AND day BETWEEN ?2 AND ?3 "
                  "ORDER BY day",
      .monthSlots = "SELECT slot, words FROM month_slots WHERE node = ?1 ORDER BY slot",
      .days = "SELECT d.date, d.reading1, d.reading2, d.hours1, d.hours2, "
              "c.volume1, c.volume2, c.complete, d.hours_read "
              "FROM consumption c JOIN days d ON d.node = c.node AND d.date = c.date "
              "WHERE c.node = ?1 AND c.date BETWEEN ?2 AND ?3 ORDER BY c.date",
      .fleetDays = "SELECT d.node, d.date, d.reading1, d.reading2, d.hours1, d.hours2, "
                   "c.volume1, c.volume2, c.complete, d.hours_read "
                   "FROM consumption c JOIN days d ON d.node = c.node AND d.date = c.date "
                   "WHERE c.date BETWEEN ?1 AND ?2 ORDER BY d.node, d.date",
      .fleetMonthSlots = "SELECT node, slot, words FROM month_slots ORDER BY node, slot",
      .dayBefore = "SELECT (SELECT reading1 FROM days WHERE node = ?1 AND date < ?2 "
                   "AND reading1 IS NOT NULL ORDER BY date DESC LIMIT 1), "
                   "(SELECT reading2 FROM days WHERE node = ?1 AND date < ?2 "
                   "AND reading2 IS NOT NULL ORDER BY date DESC LIMIT 1)",
      .hoursOfDay = "SELECT time, reading1, reading2 FROM hours "
                    "WHERE node = ?1 AND time BETWEEN ?2 AND ?3 ORDER BY time",
      .findings = "SELECT node, date, kind, detail FROM findings "
                  "WHERE date BETWEEN ?1 AND ?2 ORDER BY node, date, kind",
      .openFindings = "SELECT node, count(*) FROM findings WHERE date >= ?1 GROUP BY node",
  };
  // Every call returns the same object, so a caller may keep the reference for the life of the
  // program.
  return q;
}

}  // namespace store
