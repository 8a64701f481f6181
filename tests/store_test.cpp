// The collection database, the same suite on SQLite and on PostgreSQL.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "store/queries.h"
#include "store_fixture.h"

using namespace storetest;
using store::Call;
using store::Date;
using store::Moment;
using store::Outcome;

namespace {

constexpr std::uint64_t kSeed = 7;
const Moment kMar10Noon{{2026, 3, 10}, 12, 0, 0};

Moment At(int day, int hour, int minute = 0) { return {{2026, 3, day}, hour, minute, 0}; }

int Count(const std::vector<std::vector<std::string>>& rows) { return static_cast<int>(rows.size()); }

// The schema version this program knows for the dialect.
std::string KnownVersion(Dialect dialect) {
  const auto& q = dialect == Dialect::Sqlite ? store::SqliteQueries() : store::PostgresQueries();
  return std::to_string(q.schemaSteps.size());
}

}  // namespace

TEST_P(StoreTest, ANewDatabaseGetsTheSchemaWithItsVersionAndOpensAgain) {
  open();
  EXPECT_EQ(single("SELECT version FROM store_version"), KnownVersion(GetParam()));
  // The public views answer with their documented columns.
  for (const char* view :
       {"SELECT node, name, time, reading1, reading2 FROM hourly",
        "SELECT node, name, date, reading1, reading2, hours1, hours2 FROM daily",
        "SELECT node, name, month, reading1, reading2 FROM monthly",
        "SELECT node, name, started, finished, outcome, records, error FROM calls"})
    EXPECT_EQ(Count(rows(view, 1)), 0) << view;
  open()->storeCall(CallAt(1, kMar10Noon, kSeed, DaysOf(2026, 3, 9, 10)));
  EXPECT_EQ(Count(rows("SELECT node FROM calls", 1)), 1);
  EXPECT_EQ(single("SELECT count(*) FROM store_version"), "1");
}

TEST_P(StoreTest, ADatabaseOfANewerProgramIsRefusedWithAMessage) {
  open();
  connect()->run("UPDATE store_version SET version = 7");
  try {
    open();
    FAIL() << "a newer database was opened";
  } catch (const store::StoreError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("версия схемы 7"), std::string::npos) << message;
    EXPECT_NE(message.find("до " + KnownVersion(GetParam())), std::string::npos) << message;
  }
}

TEST_P(StoreTest, StoringTheSameCallAgainChangesNothing) {
  const Call call = CallAt(1, kMar10Noon, kSeed, DaysOf(2026, 3, 1, 10));
  const auto first = open()->storeCall(call);
  // Nine whole days and the hours 0 to 12 of today; the later hours are still to come.
  EXPECT_EQ(first.hoursAdded, 9 * 24 + 13);
  EXPECT_EQ(first.hoursReplaced, 0);
  const auto again = open()->storeCall(call);
  EXPECT_EQ(again.hoursAdded, 0);
  EXPECT_EQ(again.hoursReplaced, 0);
  EXPECT_EQ(single("SELECT count(*) FROM hourly"), std::to_string(9 * 24 + 13));
  EXPECT_EQ(single("SELECT count(*) FROM daily"), "10");
  EXPECT_EQ(single("SELECT count(*) FROM calls"), "2");
}

TEST_P(StoreTest, ANextDaysReadFillsTheHoursToComeWithoutCountingThemReplaced) {
  auto db = open();
  db->storeCall(CallAt(1, kMar10Noon, kSeed, DaysOf(2026, 3, 9, 10)));
  const auto next = db->storeCall(CallAt(1, At(11, 6), kSeed, DaysOf(2026, 3, 10, 11)));
  EXPECT_EQ(next.hoursAdded, 11 + 7);
  EXPECT_EQ(next.hoursReplaced, 0);
}

TEST_P(StoreTest, ARereadHourWithAnotherValueIsReplacedAndCounted) {
  auto db = open();
  Call call = CallAt(1, kMar10Noon, kSeed, DaysOf(2026, 3, 9, 9));
  db->storeCall(call);
  call.daySlots[0][2 * 5] += 10;  // channel 1 at 05:00, ten counts (1 m3) more
  call.daySlots[0][2 * 7 + 1] = 0;  // channel 2 at 07:00: no reading now, the stored one stays
  const auto stored = db->storeCall(call);
  EXPECT_EQ(stored.hoursAdded, 0);
  EXPECT_EQ(stored.hoursReplaced, 1);
  const auto hours = db->hours(1, {2026, 3, 9});
  ASSERT_EQ(hours.size(), 24u);
  EXPECT_DOUBLE_EQ(hours[5].reading[0], call.daySlots[0][2 * 5] * 0.1);
  EXPECT_NE(hours[7].reading[1], 0);
  EXPECT_EQ(single("SELECT max(hours_replaced) FROM call_log"), "1");
}

TEST_P(StoreTest, ACallThatFailsToStoreLeavesNothingOfItself) {
  auto db = open();
  Call call = CallAt(1, kMar10Noon, kSeed, DaysOf(2026, 3, 1, 10));
  call.records = -1;  // refused by the database after the slots and hours were written
  try {
    db->storeCall(call);
    FAIL() << "the call was stored";
  } catch (const store::StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("узла 1"), std::string::npos) << e.what();
  }
  for (const char* table : {"SELECT count(*) FROM nodes", "SELECT count(*) FROM call_log",
                            "SELECT count(*) FROM day_slots", "SELECT count(*) FROM hours",
                            "SELECT count(*) FROM days"})
    EXPECT_EQ(single(table), "0") << table;
  call.records = 640;
  EXPECT_EQ(db->storeCall(call).hoursAdded, 9 * 24 + 13);  // the store goes on
}

TEST_P(StoreTest, AFailedCallKeepsItsRowButNoneOfItsRecords) {
  Call call = CallAt(1, kMar10Noon, kSeed, DaysOf(2026, 3, 1, 10));
  call.outcome = Outcome::NoCarrier;
  call.error = "NO CARRIER";
  const auto stored = open()->storeCall(call);
  EXPECT_EQ(stored.hoursAdded, 0);
  EXPECT_EQ(rows("SELECT outcome, error FROM calls", 2),
            (std::vector<std::vector<std::string>>{{"no-carrier", "NO CARRIER"}}));
  EXPECT_EQ(single("SELECT count(*) FROM day_slots"), "0");
  EXPECT_EQ(single("SELECT count(*) FROM hourly"), "0");
}

TEST_P(StoreTest, AReaderInTheMiddleOfAQueryHoldsUpNeitherAWriterNorAnotherOpening) {
  auto db = open();
  db->storeCall(CallAt(1, kMar10Noon, kSeed, DaysOf(2026, 3, 9, 10)));
  const auto reader = connect();
  reader->run("BEGIN");
  auto& st = reader->statement("SELECT time FROM hourly ORDER BY time");
  st.execute();
  ASSERT_TRUE(st.next());  // its snapshot is held open
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(db->storeCall(CallAt(1, At(11, 6), kSeed, DaysOf(2026, 3, 10, 11))).hoursAdded, 18);
  open();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  reader->run("COMMIT");
}

TEST_P(StoreTest, ClaimsExcludeOtherStoresAndNodesAlreadyReadOkInTheRun) {
  auto a = open();
  auto b = open();
  const Moment runStart = At(10, 2);
  EXPECT_TRUE(a->claimNode(1, runStart));
  EXPECT_FALSE(b->claimNode(1, runStart));
  EXPECT_FALSE(a->claimNode(1, runStart));  // held already
  EXPECT_TRUE(b->claimNode(2, runStart));
  a->releaseNode(1);
  EXPECT_TRUE(b->claimNode(1, runStart));
  b->releaseNode(1);

  // Read ok in this run by a: not due again in this run, due in the next.
  ASSERT_TRUE(a->claimNode(3, runStart));
  a->storeCall(CallAt(3, At(10, 3), kSeed, DaysOf(2026, 3, 9, 10)));
  a->releaseNode(3);
  EXPECT_FALSE(b->claimNode(3, runStart));
  EXPECT_TRUE(b->claimNode(3, At(11, 2)));

  // A failed call does not count as read.
  Call busy = CallAt(4, At(10, 4), kSeed, {});
  busy.outcome = Outcome::Busy;
  a->storeCall(busy);
  EXPECT_TRUE(b->claimNode(4, runStart));

  // A store that goes lets go of its nodes.
  b.reset();
  EXPECT_TRUE(a->claimNode(2, runStart));
}

TEST_P(StoreTest, TheViewsShowTheReadingsAsTheReportsPrintThem) {
  const Moment when = At(2, 23, 30);
  Call call = CallAt(5, when, kSeed, DaysOf(2026, 3, 1, 2));
  const auto memory = sim::GenerateMemory(kSeed, DayCount(when));
  call.monthSlots = store::MonthSlotsOf(memory.archive);
  open()->storeCall(call);
  const auto& day1 = call.daySlots[0];

  const auto hour = rows("SELECT node, name, time, reading1, reading2 FROM hourly "
                         "WHERE time = '2026-03-01 05:00'", 5);
  ASSERT_EQ(Count(hour), 1);
  EXPECT_EQ(hour[0][0], "5");
  EXPECT_EQ(hour[0][1], "Узел 5");
  EXPECT_EQ(hour[0][2], postgres() ? "2026-03-01 05:00:00" : "2026-03-01 05:00");
  // Point codes 3 and 2: tenths and hundredths of m3.
  EXPECT_DOUBLE_EQ(std::stod(hour[0][3]), day1[10] * 0.1);
  EXPECT_DOUBLE_EQ(std::stod(hour[0][4]), day1[11] * 0.01);

  const auto day = rows("SELECT date, reading1, reading2, hours1, hours2 FROM daily "
                        "WHERE date = '2026-03-01'", 5);
  ASSERT_EQ(Count(day), 1);
  EXPECT_EQ(day[0][0], "2026-03-01");
  EXPECT_DOUBLE_EQ(std::stod(day[0][1]), day1[0] * 0.1);
  EXPECT_DOUBLE_EQ(std::stod(day[0][2]), day1[1] * 0.01);
  EXPECT_DOUBLE_EQ(std::stod(day[0][3]), day1[49] / 100.0);
  EXPECT_DOUBLE_EQ(std::stod(day[0][4]), day1[50] / 100.0);

  const auto month = rows("SELECT month, reading1, reading2 FROM monthly ORDER BY month", 3);
  ASSERT_EQ(Count(month), 24);  // the meter keeps two years of months
  EXPECT_EQ(month.back()[0], postgres() ? "2026-03-01" : "2026-03");
  const auto entry = memory.archive.begin() + sim::MonthEntryPosition(2026, 3);
  EXPECT_DOUBLE_EQ(std::stod(month.back()[1]), entry[1] * 0.1);
  EXPECT_DOUBLE_EQ(std::stod(month.back()[2]), entry[2] * 0.01);

  // The PC's times are instants (here given in UTC), shown in the reader's zone.
  EXPECT_EQ(rows(postgres() ? "SELECT node, name, to_char(started AT TIME ZONE 'UTC', "
                              "'YYYY-MM-DD HH24:MI:SS'), to_char(finished AT TIME ZONE 'UTC', "
                              "'YYYY-MM-DD HH24:MI:SS'), outcome, records, error FROM calls"
                            : "SELECT node, name, datetime(started), datetime(finished), "
                              "outcome, records, error FROM calls",
                 7),
            (std::vector<std::vector<std::string>>{
                {"5", "Узел 5", "2026-03-02 23:30:00", "2026-03-02 23:31:00", "ok", "128", ""}}));
}

TEST_P(StoreTest, TextsWithQuotesAndControlCharactersRoundTripAsBoundValues) {
  const std::string hostile = "O'Brien \"; DROP TABLE nodes; --\t\x01\r\nУзел \\ 100%";
  Call call = CallAt(9, kMar10Noon, kSeed, {});
  call.name = hostile;
  call.outcome = Outcome::ModemError;
  call.error = hostile;
  auto db = open();
  db->storeCall(call);
  ASSERT_EQ(db->fleet().size(), 1u);
  EXPECT_EQ(db->fleet()[0].name, hostile);
  EXPECT_EQ(rows("SELECT name, error FROM calls", 2),
            (std::vector<std::vector<std::string>>{{hostile, hostile}}));
}

TEST_P(StoreTest, TextsThatAreNoUtf8AreStoredWithReplacementCharacters) {
  struct Case { std::string text, stored; };
  const Case cases[] = {
      {std::string("NO\0CARRIER", 10), "NO\uFFFDCARRIER"},
      {"\xFF\xFE ok \xC3", "\uFFFD\uFFFD ok \uFFFD"},
      {"\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80", "\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD\uFFFD"},
      {"Узел \u2116 5 \U0001F600", "Узел \u2116 5 \U0001F600"},
  };
  auto db = open();
  int node = 0;
  for (const auto& c : cases) {
    Call call = CallAt(++node, kMar10Noon, kSeed, {});
    call.name = c.text;
    call.outcome = Outcome::NoCarrier;
    call.error = c.text;
    db->storeCall(call);
    EXPECT_EQ(db->fleet().back().name, c.stored) << c.stored;
  }
  EXPECT_EQ(single("SELECT error FROM calls WHERE node = 2"), cases[1].stored);
}

TEST_P(StoreTest, EveryColumnOfThePublicViewsSaysWhatItMeans) {
  open();
  const char* undescribed =
      postgres()
          ? "SELECT count(*) FROM information_schema.columns c "
            "WHERE c.table_schema = current_schema() AND c.table_name IN "
            "('hourly', 'daily', 'monthly', 'calls', 'consumption', 'findings', 'arrivals', "
            "'columns_help') "
            "AND (col_description(c.table_name::regclass, c.ordinal_position) IS NULL "
            "OR NOT EXISTS (SELECT 1 FROM columns_help h "
            "WHERE h.\"view\" = c.table_name AND h.\"column\" = c.column_name))"
          : "SELECT count(*) FROM (VALUES ('hourly'), ('daily'), ('monthly'), ('calls'), "
            "('consumption'), ('findings'), ('arrivals'), ('columns_help')) v, "
            "pragma_table_info(v.column1) p "
            "WHERE NOT EXISTS (SELECT 1 FROM columns_help h "
            "WHERE h.\"view\" = v.column1 AND h.\"column\" = p.name)";
  EXPECT_EQ(single(undescribed), "0");
  EXPECT_EQ(single("SELECT meaning FROM columns_help WHERE \"view\" = 'calls' "
                   "AND \"column\" = 'error'"),
            "текст ошибки; пустая строка, когда итог ok");
}

TEST_P(StoreTest, ReadingBackGivesWhatWasStored) {
  auto db = open();
  EXPECT_FALSE(db->lastStoredDay(1, {2026, 3, 12}));
  EXPECT_TRUE(db->fleet().empty());
  Call first = CallAt(1, kMar10Noon, kSeed, DaysOf(2026, 3, 7, 10));
  first.clockOffsetSeconds = -42;
  first.monthSlots = store::MonthSlotsOf(sim::GenerateMemory(kSeed, DayCount(kMar10Noon)).archive);
  db->storeCall(first);
  Call failed = CallAt(1, At(11, 9), kSeed, {});
  failed.outcome = Outcome::NoAnswer;
  failed.clockOffsetSeconds.reset();
  failed.meterClock.reset();
  db->storeCall(failed);

  EXPECT_EQ(db->lastStoredDay(1, {2026, 3, 12}), (Date{2026, 3, 10}));
  EXPECT_EQ(db->lastStoredDay(1, {2026, 3, 9}), (Date{2026, 3, 9}));
  EXPECT_TRUE(db->hasMonthlyRead(1, 2026, 3));
  EXPECT_FALSE(db->hasMonthlyRead(1, 2026, 4));
  EXPECT_FALSE(db->hasMonthlyRead(2, 2026, 3));

  const auto slots = db->daySlots(1, {2026, 3, 8}, {2026, 3, 9});
  EXPECT_EQ(slots, (std::vector<store::DaySlot>{first.daySlots[1], first.daySlots[2]}));
  EXPECT_EQ(db->monthSlots(1), first.monthSlots);

  const auto days = db->days(1, {2026, 3, 8}, {2026, 3, 31});
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[0].date, (Date{2026, 3, 8}));
  EXPECT_DOUBLE_EQ(days[0].reading[0], first.daySlots[1][0] * 0.1);
  // A day's consumption is the next day's 0:00 less its own; the last day, read up to 12:00,
  // has the part so far.
  EXPECT_NEAR(*days[0].consumption[0],
              first.daySlots[2][0] * 0.1 - first.daySlots[1][0] * 0.1, 1e-6);
  EXPECT_NEAR(*days[1].consumption[1],
              first.daySlots[3][1] * 0.01 - first.daySlots[2][1] * 0.01, 1e-6);
  EXPECT_FALSE(days[1].partial[0]);
  EXPECT_TRUE(days[1].complete);
  EXPECT_TRUE(days[2].partial[0]);
  EXPECT_FALSE(days[2].complete);
  EXPECT_NEAR(*days[2].consumption[0], db->hours(1, {2026, 3, 10}).back().reading[0] -
                                           days[2].reading[0], 1e-6);
  EXPECT_DOUBLE_EQ(days[1].hours[0], first.daySlots[2][49] / 100.0);
  EXPECT_EQ(days[1].hoursRead, 24);
  EXPECT_EQ(days[2].hoursRead, 13);
  // The fleet's reads of a statement give the same, without the part of a day so far.
  const auto fleetDays = db->fleetDays({2026, 3, 8}, {2026, 3, 31});
  ASSERT_EQ(fleetDays.size(), 1u);
  ASSERT_EQ(fleetDays.at(1).size(), 3u);
  EXPECT_EQ(fleetDays.at(1)[1].consumption[1], days[1].consumption[1]);
  EXPECT_EQ(fleetDays.at(1)[2].hoursRead, 13);
  EXPECT_FALSE(fleetDays.at(1)[2].consumption[0]);
  EXPECT_EQ(db->fleetMonthSlots(),
            (std::map<int, std::vector<store::MonthSlot>>{{1, first.monthSlots}}));
  // The day after the period counts for its last day.
  EXPECT_NEAR(*db->days(1, {2026, 3, 7}, {2026, 3, 7})[0].consumption[0],
              first.daySlots[1][0] * 0.1 - first.daySlots[0][0] * 0.1, 1e-6);

  const auto hours = db->hours(1, {2026, 3, 10});
  ASSERT_EQ(hours.size(), 13u);  // 00:00 to 12:00
  EXPECT_EQ(hours.back().time, (Moment{{2026, 3, 10}, 12, 0, 0}));
  EXPECT_DOUBLE_EQ(hours.back().reading[1], first.daySlots[3][2 * 12 + 1] * 0.01);

  const auto fleet = db->fleet();
  ASSERT_EQ(fleet.size(), 1u);
  EXPECT_EQ(fleet[0].node, 1);
  EXPECT_EQ(fleet[0].lastOk, first.finished);
  EXPECT_EQ(fleet[0].newestHour, (Moment{{2026, 3, 10}, 12, 0, 0}));
  EXPECT_EQ(fleet[0].lastOutcome, Outcome::NoAnswer);
  EXPECT_EQ(fleet[0].lastCall, failed.finished);
  EXPECT_EQ(fleet[0].clockOffsetSeconds, -42);  // of the last call that read the clock
}

TEST_P(StoreTest, SlotsWhoseStampIsNoCalendarDayAreLeftOut) {
  Call call = CallAt(1, kMar10Noon, kSeed, DaysOf(2026, 3, 8, 9));
  call.daySlots[0][48] = 2613320000u;  // "26-13-32"
  EXPECT_EQ(open()->storeCall(call).hoursAdded, 24);
  EXPECT_EQ(single("SELECT count(*) FROM day_slots"), "1");
}

TEST_P(StoreTest, FleetAndChartQueriesUseTheirIndexes) {
  open()->storeCall(CallAt(1, kMar10Noon, kSeed, DaysOf(2026, 3, 9, 10)));
  const auto& q = postgres() ? store::PostgresQueries() : store::SqliteQueries();
  const auto db = connect();
  // On a small table the planner would rather read it all: make that the last resort.
  if (postgres()) db->run("SET enable_seqscan = off");
  struct Case { const char* sql; int params; };
  const Case cases[] = {{q.fleet, 0},       {q.days, 3},         {q.hoursOfDay, 3},
                        {q.daySlots, 3},    {q.dayBefore, 2},    {q.lastStoredDay, 2},
                        {q.okCallSince, 2}, {q.monthlyRead, 3},  {q.selectHoursBetween, 3}};
  std::vector<std::string> plans;
  for (const auto& c : cases) {
    plans.push_back(std::string(q.explain) + c.sql);
    auto& st = db->statement(plans.back().c_str());
    const char* values[] = {"1", "2026-03-01", "2026-03-31 23:00"};
    for (int i = 0; i < c.params; ++i) st.bind(i + 1, i == 0 ? std::string(values[0]) : values[i]);
    st.execute();
    std::string plan;
    while (st.next()) plan += st.text(postgres() ? 0 : 3) + "\n";
    // Only the fleet's walk over the nodes may read a whole table.
    std::istringstream lines(plan);
    for (std::string line; std::getline(lines, line);) {
      const bool whole = postgres() ? line.find("Seq Scan on") != std::string::npos &&
                                          line.find("Seq Scan on nodes") == std::string::npos
                                    : line.rfind("SCAN ", 0) == 0 && line != "SCAN n" &&
                                          line != "SCAN CONSTANT ROW";
      EXPECT_FALSE(whole) << c.sql << "\n" << plan;
    }
    EXPECT_TRUE(plan.find("INDEX") != std::string::npos ||
                plan.find("PRIMARY KEY") != std::string::npos ||
                plan.find("Index") != std::string::npos)
        << c.sql << "\n" << plan;
  }
}

TEST_P(StoreTest, TheClaimOfACollectorThatDiesIsReleased) {
  open();  // the schema exists before the child starts
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The collector: claims node 1 and is killed while holding it.
    auto db = store::OpenStore(url_);
    const char ok = db->claimNode(1, kMar10Noon) ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  auto db = open();
  EXPECT_FALSE(db->claimNode(1, kMar10Noon));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // The server notices the closed connection at once, a claim row's holder is no process any
  // more; allow it a moment.
  bool claimed = false;
  for (int i = 0; i < 100 && !claimed; ++i) {
    claimed = db->claimNode(1, kMar10Noon);
    if (!claimed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(claimed);
  close(ready[0]);
  close(ready[1]);
}

TEST_P(StoreTest, TheWriteCheckWritesNothing) {
  auto db = open();
  db->checkWritable();
  db->checkWritable();
  EXPECT_EQ(single("SELECT count(*) FROM store_version"), "1");
  EXPECT_EQ(single("SELECT count(*) FROM calls"), "0");
}

INSTANTIATE_TEST_SUITE_P(BothDatabases, StoreTest,
                         ::testing::Values(Dialect::Sqlite, Dialect::Postgres), DialectName);

// --- PostgreSQL only: what a server shared by collectors on several machines must do ---

class PostgresStoreTest : public StoreTest {};

TEST_P(PostgresStoreTest, AServerLostBetweenCallsCostsOnlyTheCallInFlight) {
  auto db = open();
  db->storeCall(CallAt(1, kMar10Noon, kSeed, DaysOf(2026, 3, 9, 10)));
  auto& server = pgtest::SharedPgServer();
  server.stop();
  const Call next = CallAt(1, At(11, 6), kSeed, DaysOf(2026, 3, 10, 11));
  EXPECT_THROW(db->storeCall(next), store::StoreError);
  server.start();
  EXPECT_EQ(db->storeCall(next).hoursAdded, 11 + 7);  // connected again, nothing lost
  EXPECT_EQ(single("SELECT count(*) FROM calls"), "2");
}

TEST_P(PostgresStoreTest, ClaimsAreTakenAgainOnceTheServerIsBack) {
  auto a = open();
  ASSERT_TRUE(a->claimNode(1, kMar10Noon));
  auto& server = pgtest::SharedPgServer();
  server.stop();
  server.start();
  // The restart took the session's lock: keeping the claims finds the connection gone, the
  // next time connects again and takes the lock back.
  EXPECT_THROW(a->keepClaims(), store::StoreError);
  a->keepClaims();
  auto c = open();
  EXPECT_FALSE(c->claimNode(1, kMar10Noon));
}

INSTANTIATE_TEST_SUITE_P(Server, PostgresStoreTest, ::testing::Values(Dialect::Postgres),
                         DialectName);

// --- SQLite only: claims are rows with an expiry ---

class SqliteStoreTest : public StoreTest {};

TEST_P(SqliteStoreTest, AClaimOfAnotherMachineHoldsUntilItExpires) {
  open();
  const auto other = connect();
  other->run("INSERT INTO claims (node, holder, expires) "
             "VALUES (1, 'elsewhere:1:1', unixepoch() + 60), (2, 'elsewhere:1:1', unixepoch() - 1)");
  auto db = open();
  EXPECT_FALSE(db->claimNode(1, kMar10Noon));
  EXPECT_TRUE(db->claimNode(2, kMar10Noon));
  // Kept claims are renewed; a released one is gone.
  other->run("UPDATE claims SET expires = unixepoch() + 1 WHERE node = 2");
  db->keepClaims();
  EXPECT_EQ(single("SELECT expires - unixepoch() > 200 FROM claims WHERE node = 2"), "1");
  db->releaseNode(2);
  EXPECT_EQ(single("SELECT count(*) FROM claims WHERE node = 2"), "0");
}

INSTANTIATE_TEST_SUITE_P(File, SqliteStoreTest, ::testing::Values(Dialect::Sqlite), DialectName);

// --- URLs and messages ---

TEST(RedactedUrl, HidesEveryPassword) {
  struct Case { const char* url; const char* shown; };
  const Case cases[] = {
      {"sqlite:/var/lib/tm517/tm517.sqlite", "sqlite:/var/lib/tm517/tm517.sqlite"},
      {"postgresql://collector:s3cret@db.example/tm517", "postgresql://collector:***@db.example/tm517"},
      {"postgres://collector@db/tm517?password=s3cret&sslmode=require",
       "postgres://collector@db/tm517?password=***&sslmode=require"},
      {"postgresql://u:p%40ss@h:5433/d?password=x", "postgresql://u:***@h:5433/d?password=***"},
      {"postgresql://u:pa@ss@h/d", "postgresql://u:***@h/d"},  // an "@" left unencoded
      {"postgresql://db.example/tm517", "postgresql://db.example/tm517"},
      {"postgresql://[::1]:5432/tm517", "postgresql://[::1]:5432/tm517"},
  };
  for (const auto& c : cases) EXPECT_EQ(store::RedactedUrl(c.url), c.shown) << c.url;
}

TEST(OpenStore, AUrlWhosePasswordCouldBeSplitIsRefusedBeforeTheDriverSeesAnyPieceOfIt) {
  const char* const refused[] = {
      // The driver showed "ter2x@w0rd", and took "Hun" for a host.
      "postgresql://op:Hun@ter2x@w0rd@/tm517?host=/nonexistent-folder",
      "postgresql://op:Hun/ter2x@127.0.0.1:1/tm517",
      "postgresql://op:Hun?ter2x@127.0.0.1:1/tm517",
      "postgres://op:Hun#ter2x@127.0.0.1:1/tm517",
  };
  for (const char* url : refused) {
    try {
      store::OpenStore(url);
      ADD_FAILURE() << url << " opened";
    } catch (const store::StoreError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("%40"), std::string::npos) << message;
      for (const char* piece : {"Hun", "ter2x", "w0rd", "op:"})
        EXPECT_EQ(message.find(piece), std::string::npos) << url << ": " << message;
    }
  }
  // Encoded, the same password reaches the driver whole and is hidden in what it says.
  try {
    store::OpenStore("postgresql://op:Hun%40ter2x%2Fw0rd@/tm517?host=/nonexistent-folder");
    ADD_FAILURE() << "opened";
  } catch (const store::StoreError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("op:***@"), std::string::npos) << message;
    for (const char* piece : {"Hun", "ter2x", "w0rd"})
      EXPECT_EQ(message.find(piece), std::string::npos) << message;
  }
}

TEST(OpenStore, FailuresNameTheDatabaseButNeverItsPassword) {
  struct Case { const char* url; const char* named; };
  const Case cases[] = {
      {"postgresql://op:Hunter2x@/tm517?host=/nonexistent-folder", "op:***@"},
      {"postgresql://op:Hu%zzter2x@/tm517?host=/nonexistent-folder", "op:***@"},
      {"postgresql://op@/tm517?host=/nonexistent-folder&password=Hunter2x", "password=***"},
      {"mysql://op:Hunter2x@db/tm517", "op:***@"},
      {"sqlite:/nonexistent-folder/tm517.sqlite", "/nonexistent-folder/tm517.sqlite"},
      {"sqlite:", "sqlite:"},
  };
  for (const auto& c : cases) {
    try {
      store::OpenStore(c.url);
      ADD_FAILURE() << c.url << " opened";
    } catch (const store::StoreError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.find("Hunter2x"), std::string::npos) << message;
      EXPECT_EQ(message.find("Hu%zzter2x"), std::string::npos) << message;
      EXPECT_NE(message.find(c.named), std::string::npos) << message;
    }
  }
}
