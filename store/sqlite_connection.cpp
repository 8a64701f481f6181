// The SQLite backend of the statement interface: one database file, opened in write-ahead
// mode so that a reader (the fleet window) and the collector never wait for each other's
// whole transaction, with a busy time-out for the short moments when they must.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "store/connection.h"
#include "store/database_errors.h"
#include "store/store.h"

namespace store {
namespace {

// How long a statement waits for a lock that another process holds (a writer's commit, a
// reader's checkpoint) before it fails; the collector then stores the call again later.
constexpr int kBusyTimeoutMs = 30000;
// How long the check of the file at opening may take: on a large file it looks at what it can
// in this time (a damaged page found by then refuses the file), and the program goes on.
constexpr auto kQuickCheckTime = std::chrono::seconds(20);
// Virtual machine steps between two looks at the clock during the check.
constexpr int kCheckStepsPerLook = 10000;

// The last failure of a connection as a StoreError; `what` names the step for a failure that
// is none of the common ones.
[[noreturn]] void Fail(sqlite3* db, const std::string& name, const std::string& what,
                       const std::string& text = {}) {
  const auto fault = SqliteFault(sqlite3_extended_errcode(db), sqlite3_system_errno(db));
  throw StoreError(DatabaseFailure(name, fault, text.empty() ? sqlite3_errmsg(db) : text, what));
}

class SqliteStatement final : public Statement {
 public:
  SqliteStatement(sqlite3* db, const std::string& dbName, const char* sql)
      : db_(db), dbName_(dbName) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
      fail("подготовка запроса");
  }
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }

  void bind(int index, std::int64_t value) override {
    check(sqlite3_bind_int64(stmt_, index, value), "привязка значения");
  }
  void bind(int index, double value) override {
    check(sqlite3_bind_double(stmt_, index, value), "привязка значения");
  }
  void bind(int index, std::string_view text) override {
    check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8),
          "привязка значения");
  }
  void bindBlob(int index, std::span<const std::uint8_t> bytes) override {
    check(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT),
          "привязка значения");
  }
  void bindNull(int index) override { check(sqlite3_bind_null(stmt_, index), "привязка значения"); }

  void execute() override {
    sqlite3_reset(stmt_);
    step();
  }
  void queue() override { execute(); }  // in process: nothing to gather
  bool next() override {
    if (pending_) {
      pending_ = false;
      return true;
    }
    if (done_) return false;
    step();
    pending_ = false;
    return !done_;
  }

  bool isNull(int column) const override {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
  }
  std::int64_t integer(int column) const override { return sqlite3_column_int64(stmt_, column); }
  double real(int column) const override { return sqlite3_column_double(stmt_, column); }
  std::string text(int column) const override {
    const auto* p = sqlite3_column_text(stmt_, column);
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_, column))
             : std::string();
  }
  std::vector<std::uint8_t> blob(int column) const override {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    return p ? std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(stmt_, column))
             : std::vector<std::uint8_t>();
  }

 private:
  // One step: a row waits for next(), or the statement is done.
  void step() {
    const int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      sqlite3_reset(stmt_);
      fail("выполнение запроса");
    }
    done_ = rc == SQLITE_DONE;
    pending_ = !done_;
    // A finished statement lets go of its read snapshot at once, so that the next statement
    // sees what other connections have committed since.
    if (done_) sqlite3_reset(stmt_);
  }
  void check(int rc, const char* what) const {
    if (rc != SQLITE_OK) fail(what);
  }
  [[noreturn]] void fail(const char* what) const { Fail(db_, dbName_, what); }

  sqlite3* db_;
  const std::string& dbName_;
  sqlite3_stmt* stmt_ = nullptr;
  bool pending_ = false, done_ = true;
};

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(const std::string& path, std::string name, Access mode)
      : name_(std::move(name)) {
    // A reader without write access (a member of the collector's group) opens the file
    // read-only: it neither writes nor creates anything beside it. Any other reader opens for
    // writing too (write-ahead logging keeps its index in a file beside), but never creates.
    const bool noWriteRight = access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0;
    const int create = mode == Access::ReadWrite ? SQLITE_OPEN_CREATE : 0;
    const int rc = sqlite3_open_v2(
        path.c_str(), &db_, noWriteRight ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | create,
        nullptr);
    if (rc != SQLITE_OK) {
      const std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      const int errnoOfOpen = db_ ? sqlite3_system_errno(db_) : 0;
      sqlite3_close(db_);
      throw StoreError(
          DatabaseFailure(name_, SqliteFault(rc, errnoOfOpen), reason, "не открывается"));
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    try {
      checkIntact();
      if (!noWriteRight) {
        // The write-ahead log (emptied) and its index stay when the last connection closes,
        // with the database file's rights, so that a reader who may not create files in the
        // folder still opens the database while no collector runs.
        run("PRAGMA journal_mode = WAL; PRAGMA journal_size_limit = 0");
        int persist = 1;
        sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
      }
      run("PRAGMA foreign_keys = ON");
    } catch (...) {
      statements_.clear();
      sqlite3_close(db_);
      throw;
    }
  }
  ~SqliteConnection() override {
    statements_.clear();
    sqlite3_close(db_);
  }

  Statement& statement(const char* sql) override {
    auto& kept = statements_[sql];
    if (!kept) kept = std::make_unique<SqliteStatement>(db_, name_, sql);
    return *kept;
  }
  void run(std::string_view script) override {
    char* error = nullptr;
    const std::string text(script);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string reason = error ? error : sqlite3_errmsg(db_);
      sqlite3_free(error);
      Fail(db_, name_, {}, reason);
    }
  }
  const std::string& name() const override { return name_; }
  int reconnections() const override { return 0; }

 private:
  // A damaged file is refused before anything is written to it: what was stored in it may
  // not read back, and writing on may spread the damage.
  void checkIntact() {
    const auto deadline = std::chrono::steady_clock::now() + kQuickCheckTime;
    sqlite3_progress_handler(
        db_, kCheckStepsPerLook,
        [](void* until) {
          return std::chrono::steady_clock::now() >
                         *static_cast<std::chrono::steady_clock::time_point*>(until)
                     ? 1
                     : 0;
        },
        const_cast<std::chrono::steady_clock::time_point*>(&deadline));
    std::string found;
    sqlite3_stmt* check = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA quick_check(1)", -1, &check, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(check);
      if (rc == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(check, 0);
        found = text ? reinterpret_cast<const char*>(text) : "";
      }
    }
    const int primary = rc & 0xFF;
    const bool failed = rc != SQLITE_ROW && rc != SQLITE_DONE && primary != SQLITE_INTERRUPT;
    // A file that is no database at all says so; a check that could not run for another
    // reason (a full disk, no memory) says that reason.
    if (failed && primary != SQLITE_CORRUPT) {
      sqlite3_finalize(check);
      sqlite3_progress_handler(db_, 0, nullptr, nullptr);
      Fail(db_, name_, primary == SQLITE_NOTADB ? "" : "не проверяется");
    }
    if (failed) found = sqlite3_errmsg(db_);
    sqlite3_finalize(check);
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    if (!found.empty() && found != "ok")
      throw StoreError("База данных " + name_ + " повреждена (" + found +
                       "): в неё ничего не записано. Восстановите её из копии или командой "
                       "sqlite3 ФАЙЛ .recover, а повреждённый файл уберите");
  }

  sqlite3* db_ = nullptr;
  std::string name_;
  std::map<const char*, std::unique_ptr<SqliteStatement>> statements_;
};

}  // namespace

std::unique_ptr<Connection> OpenSqlite(const std::string& path, const std::string& name,
                                       Access access) {
  return std::make_unique<SqliteConnection>(path, name, access);
}

}  // namespace store
