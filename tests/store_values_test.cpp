// What the collection database holds, on SQLite and on PostgreSQL: readings as the exact
// decimals the reports print, erased counter words as no reading, the PC's times as instants
// whatever the time zone did, and a damaged SQLite file refused before anything is written.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "store/queries.h"
#include "store/readings.h"
#include "store_fixture.h"

using namespace storetest;
using store::Call;
using store::Moment;

namespace {

constexpr std::uint64_t kSeed = 11;
constexpr std::uint32_t kErased = 0xFFFFFFFFu;
constexpr std::size_t kPointCode1Word = 52;

// The process's time zone, for as long as the object lives.
class ZoneForTest {
 public:
  explicit ZoneForTest(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneForTest() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// An ok call of node 1 that read 1 to 3 March 2026, finished at `finished`.
Call CallFinishedAt(const Moment& finished) {
  Call call = CallAt(1, {{2026, 3, 3}, 12, 0, 0}, kSeed, DaysOf(2026, 3, 1, 3));
  call.started = finished;
  call.finished = finished;
  return call;
}

}  // namespace

TEST_P(StoreTest, ReadingsAreTheDecimalsTheReportsPrintExactly) {
  Call call = CallAt(1, {{2026, 3, 2}, 23, 30, 0}, kSeed, DaysOf(2026, 3, 1, 2));
  auto& slot = call.daySlots[0];
  slot[kPointCode1Word] = 3;  // tenths: 25648893 x 0.1 is 2564889.3000000003 in binary
  slot[0] = 25648893;         // hour 0, the day's reading
  slot[10] = 25648893;        // hour 5
  open()->storeCall(call);

  EXPECT_EQ(single("SELECT count(*) FROM hourly WHERE reading1 = 2564889.3"), "2");
  EXPECT_EQ(single("SELECT count(*) FROM daily WHERE reading1 = 2564889.3"), "1");
  EXPECT_EQ(single("SELECT reading1 FROM hourly WHERE reading1 > 2564889 LIMIT 1"),
            postgres() ? "2564889.300" : "2564889.3");
  EXPECT_EQ(open()->hours(1, {2026, 3, 1}).at(5).reading[0], 2564889.3);
}

TEST_P(StoreTest, AWordWithAllBitsSetIsNoReadingInTheTablesAndViews) {
  Call call = CallAt(1, {{2026, 3, 3}, 23, 30, 0}, kSeed, DaysOf(2026, 3, 1, 3));
  auto& erased = call.daySlots[1];  // 2 March: a valid stamp, channel 1's hour words erased
  for (int hour = 0; hour < 24; ++hour) erased[2 * hour] = kErased;
  const auto db = open();
  db->storeCall(call);

  EXPECT_EQ(single("SELECT count(*) FROM hourly WHERE time >= '2026-03-02' AND "
                   "time < '2026-03-03' AND reading1 IS NULL AND reading2 IS NOT NULL"),
            "24");
  EXPECT_EQ(rows("SELECT reading1 FROM daily ORDER BY date", 1).at(1).at(0), "NULL");
  EXPECT_EQ(single("SELECT count(*) FROM hourly WHERE reading1 > 4000000"), "0");
  // The days on either side of the erased reading have no consumption on that channel; the
  // other channel keeps its own.
  const auto days = db->days(1, {2026, 3, 1}, {2026, 3, 3});
  ASSERT_EQ(days.size(), 3u);
  EXPECT_FALSE(days[0].consumption[0]);
  EXPECT_FALSE(days[1].consumption[0]);
  ASSERT_TRUE(days[1].consumption[1]);
  EXPECT_NEAR(*days[1].consumption[1], days[2].reading[1] - days[1].reading[1], 1e-6);
  EXPECT_EQ(single("SELECT count(*) FROM consumption WHERE volume1 IS NULL"), "3");
}

TEST_P(StoreTest, DaysStampedAfterTomorrowAreKeptButAreNeverTheNewest) {
  Call call = CallAt(1, {{2026, 3, 2}, 23, 30, 0}, kSeed, DaysOf(2026, 3, 1, 2));
  auto ahead = call.daySlots[1];
  ahead[48] = 4103020000u;  // 2041-03-02: a clock set years ahead
  call.daySlots.push_back(ahead);
  const auto db = open();
  db->storeCall(call);
  EXPECT_EQ(single("SELECT count(*) FROM daily WHERE date = '2041-03-02'"), "1");
  EXPECT_EQ(db->lastStoredDay(1, {2026, 3, 3}), (store::Date{2026, 3, 2}));
  const auto fleet = db->fleet();
  ASSERT_EQ(fleet.size(), 1u);
  EXPECT_EQ(fleet[0].newestHour, (Moment{{2026, 3, 2}, 23, 0, 0}));
}

// Runs after the time zone changed or daylight saving ended used to be taken for this run's.
TEST_P(StoreTest, ARunTellsWhatItReadByInstantsNotByTheWallClock) {
  struct Case {
    const char* what;
    Moment finished, runStart;
    bool claimed;
  };
  const Case cases[] = {
      {"02:40 CEST, then a run at 02:10 CET", {{2026, 10, 25}, 2, 40, 0, 7200},
       {{2026, 10, 25}, 2, 10, 0, 3600}, true},
      {"10:00 in Moscow, then a run at 08:00 UTC", {{2026, 10, 26}, 10, 0, 0, 10800},
       {{2026, 10, 26}, 8, 0, 0, 0}, true},
      {"02:10 CET after a run that began at 02:50 CEST", {{2026, 10, 25}, 2, 10, 0, 3600},
       {{2026, 10, 25}, 2, 50, 0, 7200}, false},
  };
  int node = 0;
  for (const Case& c : cases) {
    Call call = CallFinishedAt(c.finished);
    call.node = ++node;
    const auto db = open();
    db->storeCall(call);
    EXPECT_EQ(db->claimNode(node, c.runStart), c.claimed) << c.what;
  }
}

TEST_P(StoreTest, TheFleetShowsThePcTimesInTheLocalZoneWithItsOffset) {
  const ZoneForTest berlin("Europe/Berlin");
  const auto db = open();
  db->storeCall(CallFinishedAt({{2026, 10, 25}, 2, 40, 0, 7200}));
  db->storeCall(CallFinishedAt({{2026, 10, 25}, 2, 10, 0, 3600}));  // an hour and a half later
  const auto fleet = db->fleet();
  ASSERT_EQ(fleet.size(), 1u);
  ASSERT_TRUE(fleet[0].lastOk);
  EXPECT_EQ(store::LocalTimeText(*fleet[0].lastOk), "2026-10-25 02:10:00+01:00");
  EXPECT_EQ(store::LocalTimeText(*store::ParseInstant("2026-07-01 10:00:00+00:00")),
            "2026-07-01 12:00:00+02:00");
}

TEST_P(StoreTest, ADatabaseOfTheFirstVersionIsUpgradedInPlace) {
  const ZoneForTest moscow("Europe/Moscow");
  const auto& q = postgres() ? store::PostgresQueries() : store::SqliteQueries();
  {
    const auto db = connect();
    db->run(q.versionTable);
    db->run(q.schemaSteps[0]);
    db->run("INSERT INTO store_version (version) VALUES (1)");
    db->run("INSERT INTO nodes (node, name) VALUES (1, 'A')");
    db->run("INSERT INTO hours (node, time, reading1, reading2) VALUES "
            "(1, '2026-03-01 05:00', 2564889.3000000003, 429496729.5), "
            "(1, '2026-03-02 00:00', 2564890.5, 13.5)");
    db->run("INSERT INTO days (node, date, reading1, reading2, hours1, hours2) VALUES "
            "(1, '2026-03-01', 42949672950, 12.5, 1, 1)");
    db->run("INSERT INTO call_log (node, started, finished, outcome, records, error, "
            "months_read, hours_added, hours_replaced) VALUES (1, '2026-03-02 23:30:00', "
            "'2026-03-02 23:31:00', 'ok', 1, '', " + std::string(postgres() ? "false" : "0") +
            ", 0, 0)");
  }
  open();
  EXPECT_EQ(single("SELECT count(*) FROM hourly WHERE reading1 = 2564889.3 AND reading2 IS NULL"),
            "1");
  EXPECT_EQ(rows("SELECT reading1, reading2 FROM daily", 2),
            (std::vector<std::vector<std::string>>{{"NULL", postgres() ? "12.500" : "12.5"}}));
  // The days stored before the findings were kept get theirs at the upgrade.
  EXPECT_EQ(single("SELECT detail FROM findings WHERE kind = 'hours-missing'"),
            "нет часовых показаний: 23");
  // The local times stored before are the same local times now, as instants.
  EXPECT_EQ(single(postgres() ? "SELECT to_char(started AT TIME ZONE current_setting('TimeZone'), "
                                "'YYYY-MM-DD HH24:MI:SS') FROM calls"
                              : "SELECT datetime(started, 'localtime') FROM calls"),
            "2026-03-02 23:30:00");
  if (!postgres()) {
    EXPECT_EQ(single("SELECT started FROM call_log"), "2026-03-02 20:30:00+00:00");
  }
}

class SqliteFileTest : public StoreTest {};

TEST_P(SqliteFileTest, ADamagedFileIsRefusedBeforeAnythingIsWrittenToIt) {
  {
    const auto db = open();
    for (int node = 1; node <= 20; ++node) {
      Call call = CallAt(node, {{2026, 3, 10}, 12, 0, 0}, kSeed + node, DaysOf(2026, 3, 1, 10));
      db->storeCall(call);
    }
  }
  const std::string path = url_.substr(7);
  const auto size = std::filesystem::file_size(path);
  ASSERT_GT(size, 40000u);
  std::string whole;
  {
    std::ifstream file(path, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(file), {});
  }
  struct Case {
    const char* what;
    std::streamoff at, length;
  } cases[] = {
      {"a page in the middle", static_cast<std::streamoff>(size / 2 / 4096 * 4096), 4096},
      {"the schema's page after the file's header", 100, 4096 - 100},
  };
  for (const Case& c : cases) {
    {
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      file << whole;
      file.seekp(c.at);
      const std::string garbage(static_cast<std::size_t>(c.length), '\x5A');
      file.write(garbage.data(), garbage.size());
    }
    const auto modified = std::filesystem::last_write_time(path);
    try {
      open();
      ADD_FAILURE() << c.what << ": a damaged database was opened";
    } catch (const store::StoreError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("повреждена"), std::string::npos) << c.what << ": " << message;
      EXPECT_NE(message.find(".recover"), std::string::npos) << c.what << ": " << message;
    }
    EXPECT_EQ(std::filesystem::last_write_time(path), modified) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(File, SqliteFileTest, ::testing::Values(Dialect::Sqlite), DialectName);

TEST_P(StoreTest, FindingsSayWhichNumbersToDoubtAndWhy) {
  const Moment readAt{{2026, 3, 31}, 23, 30, 0};
  Call doubtful = CallAt(1, readAt, kSeed, DaysOf(2026, 3, 1, 31));
  auto& slots = doubtful.daySlots;  // slots[i] is the day i + 1 of March
  slots[9][5] = kErased;            // 10 March, channel 2 at 2:00
  for (int word = 24; word < 48; ++word) slots[11][word] = 0;  // 12 March from 12:00 on
  slots[14][0] = slots[13][0] - 100;                           // 15 March below the 14th
  slots[19][49] = slots[18][49];    // no operating time of channel 1 on 19 March
  const std::uint32_t day = slots[24][0] - slots[23][0];
  for (std::size_t i = 25; i < slots.size(); ++i)  // 25 March eleven times a usual day
    for (int hour = 0; hour < 24; ++hour)
      if (slots[i][2 * hour] != 0) slots[i][2 * hour] += 10 * day;
  doubtful.clockOffsetSeconds = 4000;
  const auto db = open();
  db->storeCall(doubtful);
  db->storeCall(CallAt(2, readAt, kSeed, DaysOf(2026, 3, 1, 31)));

  const auto found = rows("SELECT node, date, kind, detail FROM findings "
                          "ORDER BY node, date, kind", 4);
  const auto has = [&](const char* node, const char* date, const char* kind) {
    return std::any_of(found.begin(), found.end(), [&](const auto& f) {
      return f[0] == node && f[1].starts_with(date) && f[2] == kind;
    });
  };
  struct Case {
    const char* date;
    const char* kind;
  } cases[] = {
      {"2026-03-10", "erased-word"},  {"2026-03-12", "hours-missing"},
      {"2026-03-15", "counter-down"}, {"2026-03-19", "no-operation"},
      {"2026-03-25", "volume-high"},  {"2026-03-31", "clock-off"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(has("1", c.date, c.kind)) << c.kind;
    EXPECT_FALSE(has("2", c.date, c.kind)) << c.kind << ": the same meter left alone";
  }
  EXPECT_EQ(single("SELECT detail FROM findings WHERE node = 1 AND kind = 'hours-missing'"),
            "нет часовых показаний: 12");
  EXPECT_EQ(single("SELECT count(*) FROM findings WHERE node = 2 AND kind IN "
                   "('erased-word', 'counter-down', 'volume-high', 'clock-off')"),
            "0");
  // Months ago: no call has been ok for more than two days.
  EXPECT_EQ(single("SELECT count(*) FROM findings WHERE kind = 'no-ok-call'"), "2");
}

// A meter whose hourly words are all empty still has its days checked: nothing says which of
// them is over, but a word erased is one to doubt.
TEST_P(StoreTest, ANodeWithoutAnyHourStillHasItsDaysChecked) {
  Call hourless = CallAt(1, {{2026, 3, 31}, 23, 30, 0}, kSeed, DaysOf(2026, 3, 1, 31));
  for (auto& slot : hourless.daySlots)
    for (int word = 0; word < 48; ++word) slot[word] = 0;
  hourless.daySlots[9][49] = kErased;  // 10 March, operating time of channel 1
  const auto db = open();
  db->storeCall(hourless);
  EXPECT_EQ(single("SELECT count(*) FROM hourly WHERE node = 1"), "0");
  EXPECT_EQ(single("SELECT date FROM findings WHERE node = 1 AND kind = 'erased-word'")
                .substr(0, 10),
            "2026-03-10");
  EXPECT_EQ(single("SELECT count(*) FROM findings WHERE node = 1 AND kind = 'hours-missing'"),
            "0");
}

// The findings of stored days are made when a call stores them: a later call that reads the
// same days whole takes back what the earlier one's gaps and erased words gave.
TEST_P(StoreTest, ACallThatStoresDaysAgainMakesTheirFindingsAgain) {
  const Moment readAt{{2026, 3, 31}, 23, 30, 0};
  Call gappy = CallAt(1, readAt, kSeed, DaysOf(2026, 3, 1, 31));
  gappy.daySlots[9][5] = kErased;
  for (int word = 24; word < 48; ++word) gappy.daySlots[11][word] = 0;
  const auto db = open();
  db->storeCall(gappy);
  const char* const storedKinds = "SELECT count(*) FROM findings WHERE node = 1 AND kind IN "
                                  "('erased-word', 'hours-missing')";
  EXPECT_EQ(single(storedKinds), "2");
  EXPECT_EQ(single("SELECT complete FROM consumption WHERE node = 1 AND date = '2026-03-12'"),
            postgres() ? "f" : "0");
  db->storeCall(CallAt(1, {{2026, 4, 1}, 0, 30, 0}, kSeed, DaysOf(2026, 3, 1, 31)));
  EXPECT_EQ(single(storedKinds), "0");
  EXPECT_EQ(single("SELECT complete FROM consumption WHERE node = 1 AND date = '2026-03-12'"),
            postgres() ? "t" : "1");
}
