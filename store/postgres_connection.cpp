// The PostgreSQL backend of the statement interface, over libpq. Values travel apart from the
// SQL text (text form, byte strings in binary form); results come back in text form, and the
// queries of the dialect file give every time as text of the same form SQLite keeps. A
// connection that the server dropped is opened again before the next statement, so a
// collector outlives a server restart between two calls.
#include <libpq-fe.h>

#include <cstdio>
#include <map>

#include "store/connection.h"
#include "store/database_errors.h"
#include "store/store.h"

namespace store {
namespace {

// Connection settings that a URL may override. An unreachable server fails the opening after
// 10 s instead of the system's TCP wait; a server that vanishes from the network (no reset, no
// answer) is given up within about half a minute, instead of hours of TCP retries during
// which the collector's lines would stand still. A lock that another session holds, or a
// statement that a busy server does not finish, fails after 30 s instead of waiting as long as
// the other session likes; the collector stores the call again later.
constexpr const char* kSettingKeys[] = {"connect_timeout", "keepalives_idle",
                                        "keepalives_interval", "keepalives_count",
                                        "tcp_user_timeout", "options"};
constexpr const char* kSettingValues[] = {"10", "10", "5", "3", "30000",
                                          "-c lock_timeout=30s -c statement_timeout=30s"};

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// The server connection that a connection's statements share.
struct Session {
  PGconn* conn = nullptr;
  std::string name;   // for messages
  bool lost = false;  // a statement failed for want of the server: connect again first
  int generation = 0;  // connections made again: statements prepared before are gone
  int statements = 0;  // statements prepared, for their names
  int queued = 0;      // statements sent in the pipeline whose results are still to be read

  // `sqlState` is the failed result's, null for a failure of the connection.
  [[noreturn]] void fail(const std::string& reason, const char* sqlState = nullptr,
                         const std::string& what = {}) const {
    throw StoreError(DatabaseFailure(name, PostgresFault(sqlState, reason), reason, what));
  }
  void flush();
};


// The SQL state of a failed result, null when there is none.
const char* StateOf(const PGresult* result) {
  return result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
}

std::string ServerMessage(PGconn* conn) {
  std::string text = PQerrorMessage(conn);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Whether a result is a success; a failure that carries no SQL state came from the connection,
// not from the statement, and marks the session lost.
bool Succeeded(Session& session, const PGresult* result) {
  const auto status = PQresultStatus(result);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
  if (!result || !PQresultErrorField(result, PG_DIAG_SQLSTATE)) session.lost = true;
  return false;
}

// Queued statements before a sync point are at most this many, so that neither side's socket
// buffer fills with the other's unread messages.
constexpr int kPipelineDepth = 256;

std::string ResultMessage(const PGresult* result) {
  std::string text = PQresultErrorMessage(result);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Sends the pipeline's sync point, reads the results of everything queued up to it and leaves
// pipeline mode; the first failure among them is thrown.
void Session::flush() {
  if (queued == 0) return;
  queued = 0;
  std::string failure, failedState;
  if (PQpipelineSync(conn) != 1) {
    lost = true;
    failure = ServerMessage(conn);
  }
  // Each statement's results end in an empty one; the sync point ends the pipeline. Two
  // empty results in a row mean that nothing more will come: the server is gone.
  for (int empty = 0;;) {
    const Result result(PQgetResult(conn));
    if (!result) {
      if (++empty < 2) continue;
      lost = true;
      if (failure.empty()) failure = ServerMessage(conn);
      break;
    }
    empty = 0;
    const auto status = PQresultStatus(result.get());
    if (status == PGRES_PIPELINE_SYNC) break;
    // After a failure the rest of the pipeline is skipped, each with a result that says so.
    if (status == PGRES_PIPELINE_ABORTED || Succeeded(*this, result.get())) continue;
    if (failure.empty()) {
      failure = ResultMessage(result.get());
      if (const char* state = StateOf(result.get())) failedState = state;
    }
  }
  PQexitPipelineMode(conn);
  if (!failure.empty()) fail(failure, failedState.empty() ? nullptr : failedState.c_str());
}

class PostgresStatement final : public Statement {
 public:
  PostgresStatement(Session& session, const char* sql)
      : session_(session), sql_(sql), name_("s" + std::to_string(++session.statements)) {}

  void bind(int index, std::int64_t value) override {
    slot(index) = {std::to_string(value), false, false};
  }
  void bind(int index, double value) override {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);  // every double reads back exactly
    slot(index) = {text, false, false};
  }
  void bind(int index, std::string_view text) override {
    slot(index) = {std::string(text), false, false};
  }
  void bindBlob(int index, std::span<const std::uint8_t> bytes) override {
    slot(index) = {std::string(bytes.begin(), bytes.end()), true, false};
  }
  void bindNull(int index) override { slot(index) = {{}, false, true}; }

  void execute() override {
    result_.reset();
    session_.flush();
    prepare();
    const Values v = values();
    result_.reset(PQexecPrepared(session_.conn, name_.c_str(), v.count(), v.values.data(),
                                 v.lengths.data(), v.formats.data(), 0));
    if (!Succeeded(session_, result_.get())) {
      const Result failed = std::move(result_);
      session_.fail(ServerMessage(session_.conn), StateOf(failed.get()));
    }
    row_ = -1;
  }
  void queue() override {
    result_.reset();
    if (preparedIn_ != session_.generation) {
      session_.flush();
      prepare();
    }
    if (PQpipelineStatus(session_.conn) == PQ_PIPELINE_OFF && PQenterPipelineMode(session_.conn) != 1)
      session_.fail(ServerMessage(session_.conn));
    const Values v = values();
    if (PQsendQueryPrepared(session_.conn, name_.c_str(), v.count(), v.values.data(),
                            v.lengths.data(), v.formats.data(), 0) != 1) {
      session_.lost = true;
      session_.fail(ServerMessage(session_.conn));
    }
    if (++session_.queued >= kPipelineDepth) session_.flush();
  }
  bool next() override {
    if (!result_ || row_ + 1 >= PQntuples(result_.get())) return false;
    ++row_;
    return true;
  }

  bool isNull(int column) const override { return PQgetisnull(result_.get(), row_, column); }
  std::int64_t integer(int column) const override {
    const std::string t = text(column);
    if (t == "t") return 1;  // booleans
    if (t == "f") return 0;
    return std::stoll(t);
  }
  double real(int column) const override { return std::stod(text(column)); }
  std::string text(int column) const override {
    return std::string(PQgetvalue(result_.get(), row_, column),
                       PQgetlength(result_.get(), row_, column));
  }
  std::vector<std::uint8_t> blob(int column) const override {
    std::size_t length = 0;
    unsigned char* bytes = PQunescapeBytea(
        reinterpret_cast<const unsigned char*>(PQgetvalue(result_.get(), row_, column)), &length);
    if (!bytes) throw StoreError("База данных " + session_.name + ": не хватает памяти");
    std::vector<std::uint8_t> out(bytes, bytes + length);
    PQfreemem(bytes);
    return out;
  }

 private:
  struct Param {
    std::string value;
    bool binary = false, null = true;
  };
  // The bound values as libpq takes them.
  struct Values {
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    int count() const { return static_cast<int>(values.size()); }
  };
  Values values() const {
    Values v;
    for (const auto& p : params_) {
      v.values.push_back(p.null ? nullptr : p.value.data());
      v.lengths.push_back(static_cast<int>(p.value.size()));
      v.formats.push_back(p.binary ? 1 : 0);
    }
    return v;
  }
  // The server parses and plans the statement once per connection; the casts in its text give
  // the values' types.
  void prepare() {
    if (preparedIn_ == session_.generation) return;
    const Result result(PQprepare(session_.conn, name_.c_str(), sql_, 0, nullptr));
    if (!Succeeded(session_, result.get()))
      session_.fail(ServerMessage(session_.conn), StateOf(result.get()));
    preparedIn_ = session_.generation;
  }
  Param& slot(int index) {
    if (static_cast<std::size_t>(index) > params_.size()) params_.resize(index);
    return params_[index - 1];
  }

  Session& session_;
  const char* sql_;
  const std::string name_;
  int preparedIn_ = -1;  // the session generation it was prepared in
  std::vector<Param> params_;
  Result result_;
  int row_ = -1;
};

class PostgresConnection final : public Connection {
 public:
  PostgresConnection(const std::string& url, std::string name) {
    session_.name = std::move(name);
    // Settings before "dbname" yield to the URL's; those after it hold whatever it says.
    std::vector<const char*> keys(std::begin(kSettingKeys), std::end(kSettingKeys));
    std::vector<const char*> values(std::begin(kSettingValues), std::end(kSettingValues));
    keys.insert(keys.end(), {"dbname", "client_encoding", "application_name", nullptr});
    values.insert(values.end(), {url.c_str(), "UTF8", "tm517", nullptr});
    session_.conn = PQconnectdbParams(keys.data(), values.data(), 1);
    if (!session_.conn || PQstatus(session_.conn) != CONNECTION_OK) {
      const std::string reason = session_.conn ? ServerMessage(session_.conn) : "не хватает памяти";
      PQfinish(session_.conn);
      session_.fail(reason, nullptr, "не открывается");
    }
    // Notices (a table that already exists, and the like) are not the operator's business.
    PQsetNoticeProcessor(session_.conn, [](void*, const char*) {}, nullptr);
  }
  ~PostgresConnection() override {
    statements_.clear();
    PQfinish(session_.conn);
  }

  Statement& statement(const char* sql) override {
    reconnectIfLost();
    auto& kept = statements_[sql];
    if (!kept) kept = std::make_unique<PostgresStatement>(session_, sql);
    return *kept;
  }
  void run(std::string_view script) override {
    reconnectIfLost();
    session_.flush();
    const Result result(PQexec(session_.conn, std::string(script).c_str()));
    if (!Succeeded(session_, result.get()))
      session_.fail(ServerMessage(session_.conn), StateOf(result.get()));
  }
  const std::string& name() const override { return session_.name; }
  int reconnections() const override { return session_.generation; }

 private:
  // The server's locks and the open transaction went with the old connection.
  void reconnectIfLost() {
    if (!session_.lost && PQstatus(session_.conn) == CONNECTION_OK) return;
    session_.queued = 0;
    PQreset(session_.conn);
    if (PQstatus(session_.conn) != CONNECTION_OK)
      session_.fail(ServerMessage(session_.conn), nullptr, "связь потеряна");
    session_.lost = false;
    ++session_.generation;
  }

  Session session_;
  std::map<const char*, std::unique_ptr<PostgresStatement>> statements_;
};

}  // namespace

std::unique_ptr<Connection> OpenPostgres(const std::string& url, const std::string& name) {
  return std::make_unique<PostgresConnection>(url, name);
}

}  // namespace store
