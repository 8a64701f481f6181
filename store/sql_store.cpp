#include "store/sql_store.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "export/export_table.h"
#include "platform/clock.h"
#include "store/findings.h"
#include "store/readings.h"

namespace store {
namespace {

constexpr int kMonthSlotCount = static_cast<int>(report::kMonthSlots);
constexpr int kFirstMonthSlot = static_cast<int>(report::kFirstMonthSlot);

// Words as the database keeps them: 4 bytes each, least significant first.
std::vector<std::uint8_t> WordBytes(const std::vector<std::uint32_t>& words) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(words.size() * 4);
  for (const auto w : words)
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(w >> shift));
  return bytes;
}

std::vector<std::uint32_t> BytesWords(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint32_t> words(bytes.size() / 4);
  for (std::size_t i = 0; i < words.size(); ++i)
    for (int b = 0; b < 4; ++b) words[i] |= static_cast<std::uint32_t>(bytes[4 * i + b]) << (8 * b);
  return words;
}

void BindReading(Statement& st, int index, const Reading& reading) {
  if (reading) st.bind(index, *reading);
  else st.bindNull(index);
}

Reading ColumnReading(const Statement& st, int column) {
  return st.isNull(column) ? Reading() : Reading(st.real(column));
}

template <typename T>
void BindOptional(Statement& st, int index, const std::optional<T>& value) {
  if (value) st.bind(index, *value);
  else st.bindNull(index);
}

std::optional<Outcome> OutcomeOf(const std::string& text) {
  for (const auto o : {Outcome::Ok, Outcome::Busy, Outcome::NoCarrier, Outcome::NoDialtone,
                       Outcome::NoAnswer, Outcome::ModemError, Outcome::NoLink,
                       Outcome::PortError, Outcome::DbError})
    if (text == OutcomeText(o)) return o;
  return std::nullopt;
}

std::optional<Moment> ColumnMoment(const Statement& st, int column) {
  return st.isNull(column) ? std::nullopt : ParseMoment(st.text(column));
}

// A month slot of a query's row (its slot number at column `first`, its words next) in its
// place; a slot number outside the monthly area is left out.
void AddMonthSlot(std::vector<MonthSlot>& slots, const Statement& st, int first) {
  const auto index = st.integer(first) - kFirstMonthSlot;
  if (index < 0 || index >= kMonthSlotCount) return;
  slots.resize(kMonthSlotCount, MonthSlot(report::kSlotWords));
  slots[index] = BytesWords(st.blob(first + 1));
}

// A day of a query's row, its columns from `first` on: day, r1, r2, h1, h2, volume1, volume2,
// complete, hours read.
DayReading DayRow(const Statement& st, int first) {
  DayReading d;
  d.date = ParseDay(st.text(first)).value_or(Date{});
  for (int ch = 0; ch < 2; ++ch) {
    d.reading[ch] = ColumnReading(st, first + 1 + ch).value_or(0);
    d.hours[ch] = st.real(first + 3 + ch);
    d.consumption[ch] = ColumnReading(st, first + 5 + ch);
  }
  d.complete = st.integer(first + 7) != 0;
  d.hoursRead = static_cast<int>(st.integer(first + 8));
  return d;
}

// A claim row lives this long unless its holder renews it (Store::keepClaims).
constexpr int kClaimRowSeconds = 300;

// A PC time in the local time zone, with its offset.
std::optional<Moment> ColumnInstant(const Statement& st, int column) {
  return st.isNull(column) ? std::nullopt : ParseInstant(st.text(column));
}

// The nodes that the stores of this process hold, by database: two stores of one process
// never hold the same node, whatever the database does. Stores may work on threads of their
// own.
class ProcessClaims {
 public:
  static bool take(const std::string& database, int node) {
    const std::lock_guard lock(mutex());
    return held()[database].insert(node).second;
  }
  static void give(const std::string& database, int node) {
    const std::lock_guard lock(mutex());
    held()[database].erase(node);
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::map<std::string, std::set<int>>& held() {
    static std::map<std::string, std::set<int>> claims;
    return claims;
  }
};

std::string HostName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

// Who holds a claim row: "HOST:PID:N", this process on this machine, and which of its stores.
std::string ClaimHolder() {
  static std::atomic<int> stores{0};
  return HostName() + ":" + std::to_string(getpid()) + ":" + std::to_string(++stores);
}

// Whether the holder of a claim row is a process of this machine that has ended (killed, or
// crashed): its claims need not wait for their expiry.
bool HolderEnded(const std::string& holder) {
  const std::string host = HostName() + ":";
  if (holder.rfind(host, 0) != 0) return false;
  const std::size_t end = holder.find(':', host.size());
  if (end == std::string::npos) return false;
  pid_t pid = 0;
  for (std::size_t i = host.size(); i < end; ++i) {
    if (holder[i] < '0' || holder[i] > '9' || pid > 10000000) return false;
    pid = pid * 10 + (holder[i] - '0');
  }
  return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

// A transaction that is rolled back unless committed.
class Transaction {
 public:
  Transaction(Connection& connection, const char* begin) : connection_(connection) {
    connection_.run(begin);
  }
  ~Transaction() {
    if (open_) try {
        connection_.run("ROLLBACK");
      } catch (const StoreError&) {
        // A lost connection has ended the transaction with itself.
      }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    connection_.run("COMMIT");
    open_ = false;
  }

 private:
  Connection& connection_;
  bool open_ = true;
};

class SqlStore final : public Store {
 public:
  SqlStore(std::unique_ptr<Connection> connection, const Queries& queries, Access access)
      : db_(std::move(connection)), q_(queries), holder_(ClaimHolder()) {
    if (access == Access::ReadOnly && schemaVersion() == 0)
      throw StoreError("В базе данных " + db_->name() + " ещё нет собранных данных");
    upgradeSchema();
    claimsMadeIn_ = db_->reconnections();
  }
  ~SqlStore() override {
    for (const int node : std::set<int>(claimed_)) try {
        releaseNode(node);
      } catch (const StoreError&) {
        // The connection closes next, and the server lets go of its locks with it.
      }
  }

  std::optional<Date> lastStoredDay(int node, const Date& notAfter) override {
    auto& st = run(q_.lastStoredDay, node, DayText(notAfter));
    std::optional<Date> day;
    while (st.next())
      if (!st.isNull(0)) day = ParseDay(st.text(0));
    return day;
  }

  bool hasMonthlyRead(int node, int year, int month) override {
    const Date next = month == 12 ? Date{year + 1, 1, 1} : Date{year, month + 1, 1};
    return hasRow(run(q_.monthlyRead, node, MomentText({{year, month, 1}}), MomentText({next})));
  }

  bool claimNode(int node, const Moment& runStart) override {
    if (!ProcessClaims::take(db_->name(), node)) return false;
    claimed_.insert(node);
    bool held = false;
    try {
      held = takeClaim(node);
      if (held && !hasRow(run(q_.okCallSince, node, InstantText(runStart)))) {
        retakeLostClaims();
        return true;
      }
    } catch (const StoreError&) {
      letGo(node, held);
      throw;
    }
    letGo(node, held);
    return false;
  }

  void releaseNode(int node) override {
    if (!claimed_.contains(node)) return;
    forget(node);
    if (q_.releaseClaim) readAll(run(q_.releaseClaim, node));
    if (q_.releaseClaimRow) readAll(run(q_.releaseClaimRow, node, holder_));
  }

  void keepClaims() override {
    if (claimed_.empty()) return;
    if (q_.renewClaimRows) readAll(run(q_.renewClaimRows, holder_, kClaimRowSeconds));
    else readAll(run(q_.selectVersion));  // finds a connection that the server dropped
    retakeLostClaims();
  }

  // A write that is rolled back: a file without write permission, or a role that may only
  // read, fails here rather than after the calls were made.
  void checkWritable() override {
    try {
      Transaction tx(*db_, q_.beginWrite);
      db_->statement(q_.deleteVersion).execute();
      run(q_.insertVersion, known());
    } catch (const StoreError& e) {
      throw StoreError(std::string("Запись в базу данных невозможна: ") + e.what());
    }
  }

  void noteArrival(const std::string& peer, const std::string& id, std::optional<int> node,
                   const Moment& seen) override {
    auto& st = db_->statement(q_.upsertArrival);
    st.bind(1, peer);
    st.bind(2, StorableText(id));
    st.bind(3, InstantText(seen));
    BindOptional(st, 4, node);
    st.execute();
    readAll(st);
  }

  void noteModemLink(int node, const std::string& peer) override {
    readAll(run(q_.upsertModemLink, node, peer, holder_, kClaimRowSeconds));
  }
  void dropModemLink(int node) override { readAll(run(q_.deleteModemLink, node, holder_)); }
  void keepModemLinks() override {
    readAll(run(q_.renewModemLinks, holder_, kClaimRowSeconds));
  }
  std::map<int, std::string> modemLinks() override {
    std::map<int, std::string> links;
    for (auto& st = run(q_.modemLinks); st.next();)
      links[static_cast<int>(st.integer(0))] = st.text(1);
    return links;
  }

  Stored storeCall(const Call& call) override {
    checkShape(call);
    try {
      Transaction tx(*db_, q_.beginWrite);
      auto& node = db_->statement(q_.upsertNode);
      node.bind(1, call.node);
      node.bind(2, StorableText(call.name));
      node.queue();
      Stored stored;
      if (call.outcome == Outcome::Ok) stored = storeRecords(call);
      insertCall(call, stored);
      tx.commit();
      retakeLostClaims();
      return stored;
    } catch (const StoreError& e) {
      throw StoreError("Звонок узла " + std::to_string(call.node) + " не записан: " + e.what());
    }
  }

  std::vector<NodeStatus> fleet() override {
    auto& st = db_->statement(q_.fleet);
    st.execute();
    std::vector<NodeStatus> rows;
    while (st.next()) {
      NodeStatus s;
      s.node = static_cast<int>(st.integer(0));
      s.name = st.text(1);
      s.lastOk = ColumnInstant(st, 2);
      s.newestHour = ColumnMoment(st, 3);
      if (!st.isNull(4)) s.lastOutcome = OutcomeOf(st.text(4));
      s.lastCall = ColumnInstant(st, 5);
      if (!st.isNull(6)) s.clockOffsetSeconds = static_cast<int>(st.integer(6));
      rows.push_back(std::move(s));
    }
    countOpenFindings(rows);
    return rows;
  }

  std::vector<DaySlot> daySlots(int node, const Date& from, const Date& to) override {
    auto& st = run(q_.daySlots, node, DayText(from), DayText(to));
    std::vector<DaySlot> slots;
    while (st.next()) slots.push_back(BytesWords(st.blob(0)));
    return slots;
  }

  std::vector<MonthSlot> monthSlots(int node) override {
    std::vector<MonthSlot> slots;
    for (auto& st = run(q_.monthSlots, node); st.next();) AddMonthSlot(slots, st, 0);
    return slots;
  }

  std::map<int, std::vector<MonthSlot>> fleetMonthSlots() override {
    std::map<int, std::vector<MonthSlot>> slots;
    for (auto& st = run(q_.fleetMonthSlots); st.next();)
      AddMonthSlot(slots[static_cast<int>(st.integer(0))], st, 1);
    return slots;
  }

  std::map<int, std::vector<DayReading>> fleetDays(const Date& from, const Date& to) override {
    std::map<int, std::vector<DayReading>> days;
    for (auto& st = run(q_.fleetDays, DayText(from), DayText(to)); st.next();)
      days[static_cast<int>(st.integer(0))].push_back(DayRow(st, 1));
    return days;
  }

  std::vector<DayReading> days(int node, const Date& from, const Date& to) override {
    std::vector<DayReading> rows;
    for (auto& st = run(q_.days, node, DayText(from), DayText(to)); st.next();)
      rows.push_back(DayRow(st, 0));
    for (DayReading& d : rows) addPartDay(node, d);
    return rows;
  }

  std::vector<HourReading> hours(int node, const Date& day) override {
    auto& st = run(q_.hoursOfDay, node, HourText(day, 0), HourText(day, 23));
    std::vector<HourReading> rows;
    while (st.next()) {
      HourReading h;
      h.time = ParseMoment(st.text(0)).value_or(Moment{});
      for (int ch = 0; ch < 2; ++ch) h.reading[ch] = ColumnReading(st, 1 + ch).value_or(0);
      rows.push_back(h);
    }
    return rows;
  }

  std::vector<Finding> findings(const Date& from, const Date& to) override {
    auto& st = run(q_.findings, DayText(from), DayText(to));
    std::vector<Finding> rows;
    while (st.next())
      rows.push_back({static_cast<int>(st.integer(0)), ParseDay(st.text(1)).value_or(Date{}),
                      st.text(2), st.text(3)});
    return rows;
  }

 private:
  // The open findings of each node of the fleet (rows in node order).
  void countOpenFindings(std::vector<NodeStatus>& rows) {
    const platform::DateTime from =
        platform::DecodeDateTime(std::floor(platform::SystemNow()) - (kOpenFindingDays - 1));
    auto& st = run(q_.openFindings, DayText({from.year, from.month, from.day}));
    while (st.next()) {
      const int node = static_cast<int>(st.integer(0));
      const auto row = std::lower_bound(rows.begin(), rows.end(), node,
                                        [](const NodeStatus& s, int n) { return s.node < n; });
      if (row != rows.end() && row->node == node) row->findings = static_cast<int>(st.integer(1));
    }
  }

  // A day without the next day's 0:00 (today, or the last day before a gap) gets the part so
  // far: its newest hour's reading less its 0:00 (a reading of 0 is none).
  void addPartDay(int node, DayReading& day) {
    if (day.consumption[0] || day.consumption[1] || (!day.reading[0] && !day.reading[1])) return;
    Reading newest[2];
    auto& st = run(q_.hoursOfDay, node, HourText(day.date, 0), HourText(day.date, 23));
    while (st.next())
      for (int ch = 0; ch < 2; ++ch)
        if (const Reading r = ColumnReading(st, 1 + ch)) newest[ch] = r;
    for (int ch = 0; ch < 2; ++ch)
      if (day.reading[ch] != 0 && newest[ch]) {
        day.consumption[ch] = std::round((*newest[ch] - day.reading[ch]) * 1000) / 1000;
        day.partial[ch] = true;
      }
  }

  // The statement of a query with its values bound in order, executed.
  template <typename... Values>
  Statement& run(const char* sql, const Values&... values) {
    auto& st = db_->statement(sql);
    int index = 0;
    (st.bind(++index, values), ...);
    st.execute();
    return st;
  }

  // The statement of a write with its values bound in order, queued.
  template <typename... Values>
  void write(const char* sql, const Values&... values) {
    auto& st = db_->statement(sql);
    int index = 0;
    (st.bind(++index, values), ...);
    st.queue();
  }

  // The server's claim of the node (a lock of the session, or a row); false when another
  // collector holds it.
  bool takeClaim(int node) {
    bool got = true;
    if (q_.tryClaim) {
      auto& st = run(q_.tryClaim, node);
      got = false;
      while (st.next()) got = st.integer(0) != 0;
    }
    if (got && q_.claimRow) got = takeClaimRow(node);
    return got;
  }

  bool takeClaimRow(int node) {
    if (hasRow(run(q_.claimRow, node, holder_, kClaimRowSeconds))) return true;
    std::string holder;
    for (auto& st = run(q_.claimHolder, node); st.next();) holder = st.text(0);
    if (!HolderEnded(holder)) return false;
    readAll(run(q_.releaseClaimRow, node, holder));
    return hasRow(run(q_.claimRow, node, holder_, kClaimRowSeconds));
  }

  // A connection made again lost the session's locks: the claims held are taken again (one
  // that another collector took meanwhile stays with it; the call under way is stored all the
  // same, a re-read day changes nothing).
  void retakeLostClaims() {
    if (db_->reconnections() == claimsMadeIn_) return;
    claimsMadeIn_ = db_->reconnections();
    for (const int node : claimed_) takeClaim(node);
  }

  // Gives up a claim that was being taken: the server's, if it was taken, as far as the
  // connection still allows; this process's in any case.
  void letGo(int node, bool held) {
    if (held) try {
        releaseNode(node);
      } catch (const StoreError&) {
        // A lost connection has taken the server's claim with it.
      }
    forget(node);
  }

  // The node is no longer held by this store, whatever the server still knows of it.
  void forget(int node) {
    claimed_.erase(node);
    ProcessClaims::give(db_->name(), node);
  }

  static void readAll(Statement& st) {
    while (st.next()) {
    }
  }

  // Whether the executed query gives a row; reads it to its end.
  static bool hasRow(Statement& st) {
    bool any = false;
    while (st.next()) any = true;
    return any;
  }

  // A database of this version is left as it is, without waiting for a writer; an older one
  // is brought up to it in one transaction, a newer one refused.
  void upgradeSchema() {
    if (schemaVersion() == known()) return;
    Transaction tx(*db_, q_.beginWrite);
    if (*q_.lockSchema) db_->run(q_.lockSchema);
    db_->run(q_.versionTable);
    const int version = schemaVersion();
    for (int step = version; step < known(); ++step) db_->run(q_.schemaSteps[step]);
    if (version > 0 && version < q_.findingsVersion) findAllStoredDays();
    db_->statement(q_.deleteVersion).execute();
    run(q_.insertVersion, known());
    tx.commit();
  }

  int known() const { return static_cast<int>(q_.schemaSteps.size()); }

  // The version of the database's schema, 0 for an empty database; a newer one is refused.
  int schemaVersion() {
    auto& table = db_->statement(q_.hasVersionTable);
    bool exists = false;
    table.execute();
    while (table.next()) exists = table.integer(0) != 0;
    int version = 0;
    if (exists) {
      auto& st = db_->statement(q_.selectVersion);
      st.execute();
      while (st.next()) version = static_cast<int>(st.integer(0));
    }
    if (version > known())
      throw StoreError("База данных " + db_->name() + " новее этой программы: версия схемы " +
                       std::to_string(version) + ", программа знает версии до " +
                       std::to_string(known()));
    return version;
  }

  void checkShape(const Call& call) const {
    const auto bad = [&](const std::string& what) {
      throw StoreError("Звонок узла " + std::to_string(call.node) + " не записан: " + what);
    };
    for (const auto& slot : call.daySlots)
      if (slot.size() != report::kSlotWords) bad("запись дня из " + std::to_string(slot.size()) + " слов");
    for (const auto& slot : call.monthSlots)
      if (slot.size() != report::kSlotWords) bad("запись месяцев из " + std::to_string(slot.size()) + " слов");
    if (call.monthSlots.size() > report::kMonthSlots)
      bad(std::to_string(call.monthSlots.size()) + " записей месяцев");
  }

  Stored storeRecords(const Call& call) {
    for (const auto& slot : call.daySlots)
      if (const auto day = SlotDay(slot))
        write(q_.upsertDaySlot, call.node, DayText(*day), WordBytes(slot));
    for (std::size_t i = 0; i < call.monthSlots.size(); ++i)
      write(q_.upsertMonthSlot, call.node, kFirstMonthSlot + static_cast<int>(i),
            WordBytes(call.monthSlots[i]));
    const Decoded decoded = DecodeSlots(call.daySlots, call.monthSlots);
    const Stored stored = storeHours(call.node, decoded.hours);
    for (const auto& d : decoded.days) {
      auto& st = readingsStatement(q_.upsertDay, call.node, d.date, d.reading);
      st.bind(5, d.hours[0]);
      st.bind(6, d.hours[1]);
      st.queue();
    }
    for (const auto& m : decoded.months)
      readingsStatement(q_.upsertMonth, call.node, m.month, m.reading).queue();
    if (!decoded.days.empty()) {
      const auto [first, last] = std::minmax_element(
          decoded.days.begin(), decoded.days.end(),
          [](const DecodedDay& a, const DecodedDay& b) { return a.date < b.date; });
      refreshFindings(call.node, ChangedFindings(*ParseDay(first->date), *ParseDay(last->date)));
    }
    return stored;
  }

  // The findings of the node's days within the span, made again from what is stored now.
  void refreshFindings(int node, const DaySpan& span) {
    std::optional<Date> newestHourDay;
    for (auto& st = run(q_.newestHourDay, node); st.next();)
      if (!st.isNull(0)) newestHourDay = ParseDay(st.text(0));
    const auto days = checkedDays(node, CheckedDays(span));
    write(q_.deleteFindings, node, DayText(span.first), DayText(span.last));
    for (const Finding& f : CheckDays(node, days, span, newestHourDay))
      write(q_.insertFinding, node, DayText(f.date), f.kind, f.detail);
  }

  // The stored days within the span as the checks see them, an erased word marked.
  std::vector<CheckedDay> checkedDays(int node, const DaySpan& span) {
    std::vector<CheckedDay> days;
    auto& st = run(q_.checkedDays, node, DayText(span.first), DayText(span.last));
    while (st.next()) {
      CheckedDay d;
      d.date = ParseDay(st.text(0)).value_or(Date{});
      for (int ch = 0; ch < 2; ++ch) {
        d.reading[ch] = ColumnReading(st, 1 + ch);
        d.hours[ch] = st.real(3 + ch);
      }
      d.hoursRead = static_cast<int>(st.integer(5));
      days.push_back(d);
    }
    for (auto& slots = run(q_.daySlots, node, DayText(span.first), DayText(span.last)); slots.next();) {
      const DaySlot slot = BytesWords(slots.blob(0));
      const auto day = SlotDay(slot);
      const auto d = std::find_if(days.begin(), days.end(),
                                  [&](const CheckedDay& c) { return day && c.date == *day; });
      if (d != days.end()) d->erasedWord = std::count(slot.begin(), slot.end(), 0xFFFFFFFFu) > 0;
    }
    return days;
  }

  // A database that stored days before it kept their findings gets them all at its upgrade.
  void findAllStoredDays() {
    std::vector<std::pair<int, DaySpan>> spans;
    for (auto& st = run(q_.storedDaySpans); st.next();)
      spans.push_back({static_cast<int>(st.integer(0)),
                       {*ParseDay(st.text(1)), *ParseDay(st.text(2))}});
    for (const auto& [node, span] : spans) refreshFindings(node, span);
  }

  // New hours are added; a stored hour takes a re-read value that differs, and counts as
  // replaced when a reading it had changes. A missing reading never hides a stored one.
  Stored storeHours(int node, const std::vector<DecodedHour>& hours) {
    Stored stored;
    if (hours.empty()) return stored;
    std::map<std::string, std::pair<Reading, Reading>> known;
    auto& existing = run(q_.selectHoursBetween, node, hours.front().time, hours.back().time);
    while (existing.next())
      known[existing.text(0)] = {ColumnReading(existing, 1), ColumnReading(existing, 2)};
    for (const auto& h : hours) {
      const auto found = known.find(h.time);
      if (found == known.end()) {
        if (!h.reading[0] && !h.reading[1]) continue;
        readingsStatement(q_.insertHour, node, h.time, h.reading).queue();
        ++stored.hoursAdded;
        continue;
      }
      const Reading old[2] = {found->second.first, found->second.second};
      const Reading merged[2] = {h.reading[0] ? h.reading[0] : old[0],
                                 h.reading[1] ? h.reading[1] : old[1]};
      if (merged[0] == old[0] && merged[1] == old[1]) continue;
      readingsStatement(q_.updateHour, node, h.time, merged).queue();
      if ((old[0] && merged[0] != old[0]) || (old[1] && merged[1] != old[1]))
        ++stored.hoursReplaced;
    }
    return stored;
  }

  // A statement whose values 1 to 4 are the node, the time and the two readings.
  Statement& readingsStatement(const char* sql, int node, const std::string& time,
                               const Reading (&readings)[2]) {
    auto& st = db_->statement(sql);
    st.bind(1, node);
    st.bind(2, time);
    BindReading(st, 3, readings[0]);
    BindReading(st, 4, readings[1]);
    return st;
  }

  void insertCall(const Call& call, const Stored& stored) {
    auto& st = db_->statement(q_.insertCall);
    st.bind(1, call.node);
    st.bind(2, InstantText(call.started));
    st.bind(3, InstantText(call.finished));
    st.bind(4, OutcomeText(call.outcome));
    st.bind(5, call.records);
    st.bind(6, StorableText(call.error));
    BindOptional(st, 7, call.meterClock ? std::optional(MomentText(*call.meterClock)) : std::nullopt);
    BindOptional(st, 8, call.clockOffsetSeconds);
    st.bind(9, call.outcome == Outcome::Ok && !call.monthSlots.empty() ? 1 : 0);
    st.bind(10, stored.hoursAdded);
    st.bind(11, stored.hoursReplaced);
    st.queue();
  }

  std::unique_ptr<Connection> db_;
  const Queries& q_;
  const std::string holder_;  // this store's name in claim rows
  std::set<int> claimed_;
  int claimsMadeIn_ = 0;      // the connection's reconnections when the claims were taken
};

}  // namespace

std::unique_ptr<Store> MakeSqlStore(std::unique_ptr<Connection> connection,
                                    const Queries& queries, Access access) {
  return std::make_unique<SqlStore>(std::move(connection), queries, access);
}

}  // namespace store
