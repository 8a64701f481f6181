#pragma once
// The database's failures as the operator reads them. The drivers speak English, sometimes over
// two lines, and each in its own words; the common failures get one Russian line that says what
// is wrong, with the driver's own text after it (on the same line, for the log and for a bug
// report), and every failure the same prefix (two such lines, wrapped here):
//
//   База данных sqlite:/var/lib/tm517/tm517.sqlite: нет прав на запись (attempt to write a
//   readonly database)
//   База данных postgresql://collector:***@db/tm517: сервер не принимает соединений: не запущен
//   или не слушает этот адрес (connection to server at "db" (10.0.0.5), port 5432 failed:
//   Connection refused Is the server running on that host and accepting TCP/IP connections?)
//
// A failure that is none of the common ones keeps the driver's text, on one line.
#include <optional>
#include <string>

namespace store {

enum class DatabaseFault {
  Refused,         // no server listens there
  UnknownHost,     // the host name does not resolve
  Authentication,  // wrong user or password
  Missing,         // no such database on the server
  CannotOpenFile,  // a SQLite file (or its folder) that cannot be opened
  ReadOnly,        // no right to write
  Locked,          // another session holds a lock longer than the wait
  NotADatabase,    // a file that is not SQLite's
  DiskFull,        // no room to write
};

// The Russian line of a fault.
const char* FaultText(DatabaseFault fault);

// The fault of a SQLite extended result code, with the system's errno of the failed call.
std::optional<DatabaseFault> SqliteFault(int extendedCode, int systemErrno);

// The fault of a PostgreSQL failure: its SQL state when the server gave one (null otherwise),
// and libpq's message, which is all there is when the connection itself failed.
std::optional<DatabaseFault> PostgresFault(const char* sqlState, const std::string& message);

// "База данных NAME: " and the fault's line with the driver's text in brackets after it, or,
// for no common fault, `what` (may be empty) and the driver's text. Line breaks of the driver's
// text become spaces.
std::string DatabaseFailure(const std::string& name, std::optional<DatabaseFault> fault,
                            const std::string& driverText, const std::string& what = {});

}  // namespace store
