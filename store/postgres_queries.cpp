// Every statement of the store in PostgreSQL's dialect. Values arrive as text and are cast to
// the column's type here; times leave as text of the same form SQLite keeps (the PC's instants
// in UTC).
#include "store/queries.h"

// Keys of this program's advisory locks: (TM_LOCK_CLASS, node) while a collector holds the
// node, (TM_LOCK_CLASS, TM_SCHEMA_LOCK) while a program creates or upgrades the schema.
#define TM_LOCK_CLASS "5170"
// Both keys are pasted as SQL text into lockSchema, tryClaim and releaseClaim by literal
// concatenation, so each must stay a quoted integer literal. lockSchema takes the
// transaction-scoped lock, which PostgreSQL releases when the transaction ends. The claims take
// session locks, which last until they are unlocked or the session closes.
#define TM_SCHEMA_LOCK "-1"

namespace store {
namespace {

// Each included file must expand to nothing but string literals, which join into this array; the
// semicolon on its own line ends the declaration. As schemaSteps[0], this step brings a database
// from version 0 to 1.
constexpr char kSchema[] =
#include "schema_postgres.inc"
    ;
// As schemaSteps[1], this step brings a database from version 1 to 2 and runs in the same
// transaction as that version's update.
constexpr char kDecimalsInstants[] =
#include "schema_postgres_decimals_instants.inc"
    ;
// As schemaSteps[2], this step is the one whose result is version 3, the value findingsVersion
// names as the version that began keeping the days' findings.
constexpr char kConsumption[] =
#include "schema_postgres_consumption.inc"
    ;
// As schemaSteps[3], this is the last step, so a new database runs all four and ends at version 4.
constexpr char kArrivals[] =
#include "schema_postgres_arrivals.inc"
    ;

}  // namespace

// Designated initializers must follow the order in which Queries declares its fields. Any field
// left out is value-initialized to nullptr. The four claim-row statements are set to nullptr on
// purpose: the header reads nullptr in claimRow as "no claim rows", so claims here go only through
// tryClaim and releaseClaim on session advisory locks.
const Queries& PostgresQueries() {
  // A function-local static is built once, on the first call, and the language makes that first
  // build safe when several threads call at once. Every parameter is cast from text. For example,
  // insertCall's "$9::integer <> 0" turns 0 or 1 into the boolean months_read. upsertMonth appends
  // "-01" to a "YYYY-MM" month to make its first day. upsertDay counts the hours in [day, day + 1)
  // that have either reading. upsertNode's WHERE skips the update when the name is unchanged.
  // upsertArrival keeps first_seen, starts count at 1 and adds 1 on each repeat.
  static const Queries q{
      .schemaSteps = {kSchema, kDecimalsInstants, kConsumption, kArrivals},
      .findingsVersion = 3,
      .beginWrite = "BEGIN",
      .lockSchema = "SELECT pg_advisory_xact_lock(" TM_LOCK_CLASS ", " TM_SCHEMA_LOCK ")",
      .hasVersionTable = "SELECT count(*) FROM pg_tables WHERE schemaname = current_schema() "
                         "AND tablename = 'store_version'",
      .versionTable = "CREATE TABLE IF NOT EXISTS store_version (version integer NOT NULL)",
      .selectVersion = "SELECT version FROM store_version",
      .deleteVersion = "DELETE FROM store_version",
      .insertVersion = "INSERT INTO store_version (version) VALUES ($1::integer)",
      .explain = "EXPLAIN ",

      .upsertNode = "INSERT INTO nodes (node, name) VALUES ($1::integer, $2::text) "
                    "ON CONFLICT (node) DO UPDATE SET name = excluded.name "
                    "WHERE nodes.name IS DISTINCT FROM excluded.name",
      .insertCall = "INSERT INTO call_log (node, started, finished, outcome, records, error, "
                    "meter_clock, clock_offset, months_read, hours_added, hours_replaced) "
                    "VALUES ($1::integer, $2::timestamptz, $3::timestamptz, $4::text, $5::integer, "
                    "$6::text, $7::timestamp, $8::integer, $9::integer <> 0, $10::integer, "
                    "$11::integer)",
      .upsertDaySlot = "INSERT INTO day_slots (node, day, words) "
                       "VALUES ($1::integer, $2::date, $3::bytea) "
                       "ON CONFLICT (node, day) DO UPDATE SET words = excluded.words",
      .upsertMonthSlot = "INSERT INTO month_slots (node, slot, words) "
                         "VALUES ($1::integer, $2::integer, $3::bytea) "
                         "ON CONFLICT (node, slot) DO UPDATE SET words = excluded.words",
      .selectHoursBetween = "SELECT to_char(time, 'YYYY-MM-DD HH24:MI'), reading1, reading2 "
                            "FROM hours WHERE node = $1::integer "
                            "AND time BETWEEN $2::timestamp AND $3::timestamp",
      .insertHour = "INSERT INTO hours (node, time, reading1, reading2) "
                    "VALUES ($1::integer, $2::timestamp, $3::float8, $4::float8)",
      .updateHour = "UPDATE hours SET reading1 = $3::float8, reading2 = $4::float8 "
                    "WHERE node = $1::integer AND time = $2::timestamp",
      .upsertDay = "INSERT INTO days (node, date, reading1, reading2, hours1, hours2, hours_read) "
                   "VALUES ($1::integer, $2::date, $3::float8, $4::float8, $5::float8, "
                   "$6::float8, (SELECT count(*) FROM hours WHERE node = $1::integer "
                   "AND time >= $2::date AND time < $2::date + 1 "
                   "AND (reading1 IS NOT NULL OR reading2 IS NOT NULL))) "
                   "ON CONFLICT (node, date) DO UPDATE SET "
                   "reading1 = excluded.reading1, reading2 = excluded.reading2, "
                   "hours1 = excluded.hours1, hours2 = excluded.hours2, "
                   "hours_read = excluded.hours_read",
      .upsertMonth = "INSERT INTO months (node, month, reading1, reading2) "
                     "VALUES ($1::integer, ($2::text || '-01')::date, $3::float8, $4::float8) "
                     "ON CONFLICT (node, month) DO UPDATE SET "
                     "reading1 = excluded.reading1, reading2 = excluded.reading2",
      .lastStoredDay = "SELECT to_char(max(day), 'YYYY-MM-DD') FROM day_slots "
                       "WHERE node = $1::integer AND day <= $2::date",
      .monthlyRead = "SELECT 1 FROM call_log WHERE node = $1::integer AND outcome = 'ok' "
                     "AND months_read "
                     "AND coalesce(meter_clock, started AT TIME ZONE 'UTC') >= $2::timestamp "
                     "AND coalesce(meter_clock, started AT TIME ZONE 'UTC') < $3::timestamp "
                     "LIMIT 1",
      .upsertArrival = "INSERT INTO arrival_log (peer, id, first_seen, last_seen, count, node) "
                       "VALUES ($1::text, $2::text, $3::timestamptz, $3::timestamptz, 1, "
                       "$4::integer) ON CONFLICT (peer, id) DO UPDATE SET "
                       "last_seen = excluded.last_seen, count = arrival_log.count + 1, "
                       "node = excluded.node",
      .upsertModemLink = "INSERT INTO modem_links (node, peer, holder, alive_until) "
                         "VALUES ($1::integer, $2::text, $3::text, "
                         "extract(epoch FROM now())::bigint + $4::integer) "
                         "ON CONFLICT (node) DO UPDATE SET peer = excluded.peer, "
                         "holder = excluded.holder, alive_until = excluded.alive_until",
      .deleteModemLink = "DELETE FROM modem_links WHERE node = $1::integer AND holder = $2::text",
      .renewModemLinks = "UPDATE modem_links SET alive_until = "
                         "extract(epoch FROM now())::bigint + $2::integer WHERE holder = $1::text",
      .modemLinks = "SELECT node, peer FROM modem_links "
                    "WHERE alive_until >= extract(epoch FROM now())::bigint",
      .okCallSince = "SELECT 1 FROM call_log WHERE node = $1::integer AND outcome = 'ok' "
                     "AND finished >= $2::timestamptz LIMIT 1",
      .tryClaim = "SELECT pg_try_advisory_lock(" TM_LOCK_CLASS ", $1::integer)",
      .releaseClaim = "SELECT pg_advisory_unlock(" TM_LOCK_CLASS ", $1::integer)",
      .claimRow = nullptr,
      .renewClaimRows = nullptr,
      .releaseClaimRow = nullptr,
      .claimHolder = nullptr,
      .checkedDays = "SELECT to_char(date, 'YYYY-MM-DD'), reading1, reading2, hours1, hours2, "
                     "hours_read FROM days WHERE node = $1::integer "
                     "AND date BETWEEN $2::date AND $3::date ORDER BY date",
      .newestHourDay = "SELECT to_char(max(time), 'YYYY-MM-DD') FROM hours "
                       "WHERE node = $1::integer",
      .deleteFindings = "DELETE FROM day_findings WHERE node = $1::integer "
                        "AND date BETWEEN $2::date AND $3::date",
      .insertFinding = "INSERT INTO day_findings (node, date, kind, detail) "
                       "VALUES ($1::integer, $2::date, $3::text, $4::text)",
      .storedDaySpans = "SELECT node, to_char(min(date), 'YYYY-MM-DD'), "
                        "to_char(max(date), 'YYYY-MM-DD') FROM days GROUP BY node",

      .fleet =
          "SELECT n.node, n.name, "
          "to_char((SELECT max(finished) FROM call_log c "
          "  WHERE c.node = n.node AND c.outcome = 'ok') AT TIME ZONE 'UTC', "
          "  'YYYY-MM-DD HH24:MI:SS'), "
          "to_char((SELECT max(time) FROM hours h WHERE h.node = n.node "
          "  AND h.time < current_date + 2), "
          "  'YYYY-MM-DD HH24:MI'), "
          "(SELECT outcome FROM call_log c WHERE c.node = n.node "
          "  ORDER BY finished DESC, id DESC LIMIT 1), "
          "to_char((SELECT max(finished) FROM call_log c WHERE c.node = n.node) "
          "  AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS'), "
          "(SELECT clock_offset FROM call_log c WHERE c.node = n.node "
          "  AND clock_offset IS NOT NULL ORDER BY finished DESC, id DESC LIMIT 1) "
          "FROM nodes n ORDER BY n.node",
      .daySlots = "SELECT words FROM day_slots WHERE node = $1::integer "
                  "AND day BETWEEN $2::date AND $3::date ORDER BY day",
      .monthSlots = "SELECT slot, words FROM month_slots WHERE node = $1::integer "
                    "ORDER BY slot",
      .days = "SELECT to_char(d.date, 'YYYY-MM-DD'), d.reading1, d.reading2, d.hours1, d.hours2, "
              "c.volume1, c.volume2, c.complete::integer, d.hours_read "
              "FROM consumption c JOIN days d ON d.node = c.node AND d.date = c.date "
              "WHERE c.node = $1::integer AND c.date BETWEEN $2::date AND $3::date "
              "ORDER BY c.date",
      .fleetDays = "SELECT d.node, to_char(d.date, 'YYYY-MM-DD'), d.reading1, d.reading2, "
                   "d.hours1, d.hours2, c.volume1, c.volume2, c.complete::integer, d.hours_read "
                   "FROM consumption c JOIN days d ON d.node = c.node AND d.date = c.date "
                   "WHERE c.date BETWEEN $1::date AND $2::date ORDER BY d.node, d.date",
      .fleetMonthSlots = "SELECT node, slot, words FROM month_slots ORDER BY node, slot",
      .dayBefore = "SELECT (SELECT reading1 FROM days WHERE node = $1::integer "
                   "AND date < $2::date AND reading1 IS NOT NULL ORDER BY date DESC LIMIT 1), "
                   "(SELECT reading2 FROM days WHERE node = $1::integer "
                   "AND date < $2::date AND reading2 IS NOT NULL ORDER BY date DESC LIMIT 1)",
      .hoursOfDay = "SELECT to_char(time, 'YYYY-MM-DD HH24:MI'), reading1, reading2 "
                    "FROM hours WHERE node = $1::integer "
                    "AND time BETWEEN $2::timestamp AND $3::timestamp ORDER BY time",
      .findings = "SELECT node, to_char(date, 'YYYY-MM-DD'), kind, detail FROM findings "
                  "WHERE date BETWEEN $1::date AND $2::date ORDER BY node, date, kind",
      .openFindings = "SELECT node, count(*) FROM findings WHERE date >= $1::date GROUP BY node",
  };
  // Every call returns this same object. Its strings are literals with static storage, so the
  // pointers stay valid for as long as callers hold the reference. In the modem-link statements,
  // alive_until is whole epoch seconds from the server's now(), so liveness follows the database's
  // clock. fleet's times leave AT TIME ZONE 'UTC' without an offset, and its newest hour stops
  // before current_date + 2, the start of the day after tomorrow.
  return q;
}

}  // namespace store
