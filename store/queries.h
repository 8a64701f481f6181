#pragma once
// The SQL of one database dialect, every statement the store runs. Each dialect keeps all of
// its text in one file (sqlite_queries.cpp, postgres_queries.cpp) and its tables in one schema
// file (schema/<dialect>.sql), which the public views that both share follow
// (schema/views.sql). The statements take the same values in the same order and give the same
// columns in both, times as text: a moment "YYYY-MM-DD HH:MM:SS", an hour "YYYY-MM-DD HH:00",
// a day "YYYY-MM-DD", a month "YYYY-MM"; the PC's times as instants "YYYY-MM-DD HH:MM:SS+00:00"
// (given in UTC; PostgreSQL gives them back without the offset, SQLite with it).
#include <vector>

namespace store {

struct Queries {
  // --- schema ---
  // The steps that bring a database from version N - 1 to N are schemaSteps[N - 1]; a new
  // database runs them all. Each runs in one transaction with the version's update.
  std::vector<const char*> schemaSteps;
  int findingsVersion;         // the version that began to keep the days' findings
  const char* beginWrite;      // a transaction that will write (takes the write lock early)
  const char* lockSchema;      // inside it: waits for another program creating the schema
  const char* hasVersionTable; // -> 1 when the version table exists, else 0
  const char* versionTable;    // creates the version table when missing
  const char* selectVersion;   // -> version
  const char* deleteVersion;
  const char* insertVersion;   // ?1 version
  const char* explain;         // prefix that turns a query into its plan

  // --- collection ---
  const char* upsertNode;          // ?1 node, ?2 name
  const char* insertCall;          // ?1 node, ?2 started, ?3 finished, ?4 outcome, ?5 records,
                                   // ?6 error, ?7 meter clock, ?8 clock offset, ?9 months read,
                                   // ?10 hours added, ?11 hours replaced
  const char* upsertDaySlot;       // ?1 node, ?2 day, ?3 words
  const char* upsertMonthSlot;     // ?1 node, ?2 slot, ?3 words
  const char* selectHoursBetween;  // ?1 node, ?2 first hour, ?3 last hour -> time, r1, r2
  const char* insertHour;          // ?1 node, ?2 hour, ?3 reading 1, ?4 reading 2
  const char* updateHour;          // the same values
  const char* upsertDay;           // ?1 node, ?2 day, ?3 r1, ?4 r2, ?5 hours 1, ?6 hours 2;
                                   // the day's hours with a reading counted from the hours
  const char* upsertMonth;         // ?1 node, ?2 month, ?3 r1, ?4 r2
  const char* lastStoredDay;       // ?1 node, ?2 last day -> day or NULL
  const char* monthlyRead;         // ?1 node, ?2 first moment, ?3 moment after -> a row if so
  const char* upsertArrival;       // ?1 peer, ?2 identification, ?3 instant, ?4 node or NULL
  const char* upsertModemLink;     // ?1 node, ?2 peer, ?3 holder, ?4 seconds to live
  const char* deleteModemLink;     // ?1 node, ?2 holder
  const char* renewModemLinks;     // ?1 holder, ?2 seconds to live
  const char* modemLinks;          // -> node, peer of the links alive
  const char* okCallSince;         // ?1 node, ?2 moment -> a row if so
  // A claim is a lock of the server's session (PostgreSQL), or a row that expires unless it
  // is renewed (SQLite: a collector that died lets go of its nodes by the expiry).
  const char* tryClaim;            // ?1 node -> 1 when claimed; nullptr: nothing to ask
  const char* releaseClaim;        // ?1 node
  const char* claimRow;            // ?1 node, ?2 holder, ?3 seconds -> a row when claimed;
                                   // nullptr: no claim rows
  const char* renewClaimRows;      // ?1 holder, ?2 seconds
  const char* releaseClaimRow;     // ?1 node, ?2 holder
  const char* claimHolder;         // ?1 node -> holder
  // The findings of the stored days.
  const char* checkedDays;     // ?1 node, ?2 first day, ?3 last day -> day, r1, r2, h1, h2,
                               // hours read
  const char* newestHourDay;   // ?1 node -> the day of the newest stored hour, or NULL
  const char* deleteFindings;  // ?1 node, ?2 first day, ?3 last day
  const char* insertFinding;   // ?1 node, ?2 day, ?3 kind, ?4 detail
  const char* storedDaySpans;  // -> node, first day, last day, of each node with stored days

  // --- reading back ---
  // -> node, name, last ok, newest hour (up to tomorrow by the database's clock), last outcome,
  // last call, offset
  const char* fleet;
  const char* daySlots;     // ?1 node, ?2 first day, ?3 last day -> words
  const char* monthSlots;   // ?1 node -> slot, words
  // ?1 node, ?2 first day, ?3 last day -> day, r1, r2, h1, h2, the consumption view's
  // volume1, volume2, complete (0 or 1), hours read
  const char* days;
  const char* fleetDays;        // ?1 first day, ?2 last day -> node, then the columns of days
  const char* fleetMonthSlots;  // -> node, slot, words
  const char* dayBefore;    // ?1 node, ?2 day -> r1, r2 of the newest stored day before it
  const char* hoursOfDay;   // ?1 node, ?2 first hour, ?3 last hour -> time, r1, r2
  const char* findings;     // ?1 first day, ?2 last day -> node, day, kind, detail
  const char* openFindings; // ?1 first day -> node, count of findings from that day on
};

const Queries& SqliteQueries();
const Queries& PostgresQueries();

}  // namespace store
