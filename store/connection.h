#pragma once
// The statement interface that the store speaks to both databases through: prepare a
// statement once, bind its values by index (1, 2, ... as ?1 or $1 in its text), execute it,
// then step through its rows. A value never becomes part of the SQL text. Each backend turns
// its driver's failures into StoreError with the database's name (password hidden) and what
// the driver said; the store adds which record it was writing.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace store {

class Statement {
 public:
  virtual ~Statement() = default;

  // A bound value holds for every execution until it is bound again.
  virtual void bind(int index, std::int64_t value) = 0;
  virtual void bind(int index, double value) = 0;
  virtual void bind(int index, std::string_view text) = 0;
  virtual void bindBlob(int index, std::span<const std::uint8_t> bytes) = 0;
  virtual void bindNull(int index) = 0;
  void bind(int index, int value) { bind(index, static_cast<std::int64_t>(value)); }
  void bind(int index, const char* text) { bind(index, std::string_view(text)); }
  void bind(int index, const std::string& text) { bind(index, std::string_view(text)); }
  void bind(int index, const std::vector<std::uint8_t>& bytes) { bindBlob(index, bytes); }

  // Runs the statement with the values bound now; its rows, if any, follow by next().
  virtual void execute() = 0;
  // Runs a statement that gives no rows with the values bound now, at the latest when the
  // connection next waits for the database (another statement, a commit), so that a server
  // may take many writes in one exchange. A failure is thrown there; inside a transaction it
  // fails the transaction all the same.
  virtual void queue() = 0;
  // The next row of the last execution; false when there is none.
  virtual bool next() = 0;

  // Columns of the current row, from 0.
  virtual bool isNull(int column) const = 0;
  virtual std::int64_t integer(int column) const = 0;
  virtual double real(int column) const = 0;
  virtual std::string text(int column) const = 0;
  virtual std::vector<std::uint8_t> blob(int column) const = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  // The statement of a query text, prepared on first use and kept for the connection's life.
  // The text must outlive the connection (the dialects' query tables are static).
  virtual Statement& statement(const char* sql) = 0;
  // Runs SQL statements that take no values (schema steps, transaction control).
  virtual void run(std::string_view script) = 0;
  // The database as messages name it: its URL with any password hidden.
  virtual const std::string& name() const = 0;
  // How many times the connection was made again after the server dropped it; what the
  // server kept for the session (its locks) went each time.
  virtual int reconnections() const = 0;
};

// The backends. Each throws StoreError when the database cannot be opened.
// OpenSqlite with Access::ReadOnly never creates the file.
std::unique_ptr<Connection> OpenSqlite(const std::string& path, const std::string& name,
                                       Access access = Access::ReadWrite);
std::unique_ptr<Connection> OpenPostgres(const std::string& url, const std::string& name);

}  // namespace store
