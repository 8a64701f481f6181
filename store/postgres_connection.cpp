// The PostgreSQL backend of the statement interface, over libpq. Values travel apart from the
// SQL text (text form, byte strings in binary form); results come back in text form, and the
// queries of the dialect file give every time as text of the same form SQLite keeps. A
// connection that the server dropped is opened again before the next statement, so a
// collector outlives a server restart between two calls.
#include <libpq-fe.h>

#include <cstdio>
#include <map>

#include "store/connection.h"
#include "store/store.h"

namespace store {
namespace {

// An unreachable server fails the opening after this long instead of the system's TCP wait;
// a URL's own connect_timeout takes precedence.
constexpr const char* kConnectTimeoutSeconds = "10";

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// The server connection that a connection's statements share.
struct Session {
  PGconn* conn = nullptr;
  std::string name;   // for messages
  bool lost = false;  // a statement failed for want of the server: connect again first
};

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

class PostgresStatement final : public Statement {
 public:
  PostgresStatement(Session& session, const char* sql) : session_(session), sql_(sql) {}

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
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const auto& p : params_) {
      values.push_back(p.null ? nullptr : p.value.data());
      lengths.push_back(static_cast<int>(p.value.size()));
      formats.push_back(p.binary ? 1 : 0);
    }
    result_.reset(PQexecParams(session_.conn, sql_, static_cast<int>(params_.size()), nullptr,
                               values.data(), lengths.data(), formats.data(), 0));
    if (!Succeeded(session_, result_.get())) {
      result_.reset();
      throw StoreError("База данных " + session_.name + ": " + ServerMessage(session_.conn));
    }
    row_ = -1;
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
  Param& slot(int index) {
    if (static_cast<std::size_t>(index) > params_.size()) params_.resize(index);
    return params_[index - 1];
  }

  Session& session_;
  const char* sql_;
  std::vector<Param> params_;
  Result result_;
  int row_ = -1;
};

class PostgresConnection final : public Connection {
 public:
  PostgresConnection(const std::string& url, std::string name) {
    session_.name = std::move(name);
    const char* keys[] = {"connect_timeout", "dbname", "client_encoding", "application_name",
                          nullptr};
    const char* values[] = {kConnectTimeoutSeconds, url.c_str(), "UTF8", "tm517", nullptr};
    session_.conn = PQconnectdbParams(keys, values, 1);
    if (!session_.conn || PQstatus(session_.conn) != CONNECTION_OK) {
      const std::string reason = session_.conn ? ServerMessage(session_.conn) : "не хватает памяти";
      PQfinish(session_.conn);
      throw StoreError("Не удалось открыть базу данных " + session_.name + ": " + reason);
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
    const Result result(PQexec(session_.conn, std::string(script).c_str()));
    if (!Succeeded(session_, result.get()))
      throw StoreError("База данных " + session_.name + ": " + ServerMessage(session_.conn));
  }
  const std::string& name() const override { return session_.name; }

 private:
  // The server's locks and the open transaction went with the old connection.
  void reconnectIfLost() {
    if (!session_.lost && PQstatus(session_.conn) == CONNECTION_OK) return;
    PQreset(session_.conn);
    if (PQstatus(session_.conn) != CONNECTION_OK)
      throw StoreError("Связь с базой данных " + session_.name +
                       " потеряна: " + ServerMessage(session_.conn));
    session_.lost = false;
  }

  Session session_;
  std::map<const char*, std::unique_ptr<PostgresStatement>> statements_;
};

}  // namespace

std::unique_ptr<Connection> OpenPostgres(const std::string& url, const std::string& name) {
  return std::make_unique<PostgresConnection>(url, name);
}

}  // namespace store
