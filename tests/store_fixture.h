#pragma once
// The store tests run once per database: SQLite in a temporary folder, and PostgreSQL on a
// server of the test program's own (pg_server.h), each test on a new database. Calls are made
// from the simulated meter's memory, as the collector would read them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pg_server.h"
#include "platform/clock.h"
#include "sim/memory.h"
#include "store/connection.h"
#include "store/store.h"

namespace storetest {

enum class Dialect { Sqlite, Postgres };

inline std::string DialectName(const ::testing::TestParamInfo<Dialect>& info) {
  return info.param == Dialect::Sqlite ? "Sqlite" : "Postgres";
}

inline double DayCount(const store::Moment& m) {
  return platform::EncodeDateTime(
      {m.date.year, m.date.month, m.date.day, m.hour, m.minute, m.second});
}

// The day slot of a day in a meter's memory, as the archive read brings it.
inline store::DaySlot SlotOf(const sim::MeterMemory& memory, const store::Date& day) {
  const auto at = memory.archive.begin() + sim::DaySlotPosition(day.month, day.day);
  return store::DaySlot(at, at + sim::kSlotWords);
}

// An ok call at `when` that read the days [first, last] of the meter's memory at that moment.
inline store::Call CallAt(int node, const store::Moment& when, std::uint64_t seed,
                          const std::vector<store::Date>& days) {
  const auto memory = sim::GenerateMemory(seed, DayCount(when));
  store::Call call;
  call.node = node;
  call.name = "Узел " + std::to_string(node);
  call.started = when;
  call.finished = when;
  call.finished.minute += 1;
  for (const auto& day : days) call.daySlots.push_back(SlotOf(memory, day));
  call.records = static_cast<int>(call.daySlots.size()) * sim::kSlotWords;
  call.meterClock = when;
  call.clockOffsetSeconds = 0;
  return call;
}

// The days of [first, last] within one month.
inline std::vector<store::Date> DaysOf(int year, int month, int first, int last) {
  std::vector<store::Date> days;
  for (int d = first; d <= last; ++d) days.push_back({year, month, d});
  return days;
}

class StoreTest : public ::testing::TestWithParam<Dialect> {
 protected:
  void SetUp() override {
    if (GetParam() == Dialect::Sqlite) {
      std::string pattern = (std::filesystem::temp_directory_path() / "tm517-store-XXXXXX").string();
      ASSERT_NE(mkdtemp(pattern.data()), nullptr);
      folder_ = pattern;
      url_ = "sqlite:" + folder_ + "/collect.sqlite";
    } else {
      url_ = pgtest::SharedPgServer().newDatabase();
    }
  }
  void TearDown() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  std::unique_ptr<store::Store> open() const { return store::OpenStore(url_); }

  // A connection of the test's own, to look at the database as its users do.
  std::unique_ptr<store::Connection> connect() const {
    return GetParam() == Dialect::Sqlite
               ? store::OpenSqlite(url_.substr(7), url_)
               : store::OpenPostgres(url_, url_);
  }

  // The rows of a query as text, NULL as "NULL".
  std::vector<std::vector<std::string>> rows(const char* sql, int columns) const {
    const auto db = connect();
    auto& st = db->statement(sql);
    st.execute();
    std::vector<std::vector<std::string>> out;
    while (st.next()) {
      out.emplace_back();
      for (int c = 0; c < columns; ++c) out.back().push_back(st.isNull(c) ? "NULL" : st.text(c));
    }
    return out;
  }
  std::string single(const char* sql) const { return rows(sql, 1).at(0).at(0); }

  bool postgres() const { return GetParam() == Dialect::Postgres; }

  std::string url_;
  std::string folder_;
};

}  // namespace storetest
