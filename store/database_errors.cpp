/*
 * Turns the drivers' failures into one-line messages for the operator. SqliteFault and
 * PostgresFault map a driver's result code, SQL state or message onto a DatabaseFault, or onto
 * none when the failure is not a common one. FaultText gives a fault's Russian line.
 * DatabaseFailure joins the database name, that line or the caller's `what`, and the driver's text
 * flattened by OneLine. A backend calls one of the two lookups and passes its result to
 * DatabaseFailure.
 */
#include "store/database_errors.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace store {
namespace {

// SQL states of the common failures (PostgreSQL's appendix "Error codes").
constexpr std::pair<const char*, DatabaseFault> kSqlStates[] = {
    {"28000", DatabaseFault::Authentication},  // invalid_authorization_specification
    {"28P01", DatabaseFault::Authentication},  // invalid_password
    {"3D000", DatabaseFault::Missing},         // invalid_catalog_name
    {"25006", DatabaseFault::ReadOnly},        // read_only_sql_transaction
    {"42501", DatabaseFault::ReadOnly},        // insufficient_privilege
    {"55P03", DatabaseFault::Locked},          // lock_not_available
    {"40P01", DatabaseFault::Locked},          // deadlock_detected
    {"53100", DatabaseFault::DiskFull},        // disk_full
};

// What libpq says when the connection itself fails, and the server's words for a refused login
// or a database that is not there (no SQL state reaches the client then).
// A fault is known by both of its texts.
struct ConnectionText {
  // `text` is a piece the message must contain. `also` is a second piece it must contain as well,
  // and is empty when one piece is enough, since finding an empty string always matches at
  // position 0.
  const char* text;
  const char* also;
  DatabaseFault fault;
};
// Searched in order, and the first entry whose two texts both occur wins: "role \"x\" does not
// exist" matches the role entry and gives Authentication.
constexpr ConnectionText kConnectionTexts[] = {
    {"Connection refused", "", DatabaseFault::Refused},
    {"No such file or directory", "", DatabaseFault::Refused},  // no server's socket there
    {"could not translate host name", "", DatabaseFault::UnknownHost},
    {"password authentication failed", "", DatabaseFault::Authentication},
    {"no password supplied", "", DatabaseFault::Authentication},
    {"no pg_hba.conf entry", "", DatabaseFault::Authentication},
    {"role \"", "does not exist", DatabaseFault::Authentication},
    {"database \"", "does not exist", DatabaseFault::Missing},
};

// Turns each run of line breaks, tabs and spaces into one space and drops such runs at both ends:
// "a\n  b " becomes "a b".
std::string OneLine(const std::string& text) {
  std::string line;
  bool space = false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      // This only marks a pending space, and never before the first kept character, so leading
      // whitespace vanishes; trailing whitespace is never written because no character follows it.
      space = !line.empty();
      continue;
    }
    if (space) line += ' ';
    space = false;
    line += c;
  }
  return line;
}

}  // namespace

const char* FaultText(DatabaseFault fault) {
  switch (fault) {
    case DatabaseFault::Refused:
      return "сервер не принимает соединений: не запущен или не слушает этот адрес";
    case DatabaseFault::UnknownHost: return "нет такого сервера: имя не найдено";
    case DatabaseFault::Authentication: return "неверное имя пользователя или пароль";
    case DatabaseFault::Missing: return "на сервере нет такой базы данных";
    case DatabaseFault::CannotOpenFile: return "файл не открывается: нет папки или нет прав на неё";
    case DatabaseFault::ReadOnly: return "нет прав на запись";
    case DatabaseFault::Locked: return "база занята другим сеансом, ожидание блокировки истекло";
    case DatabaseFault::NotADatabase: return "это не файл базы данных SQLite";
    case DatabaseFault::DiskFull: return "нет места на диске";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

std::optional<DatabaseFault> SqliteFault(int extendedCode, int systemErrno) {
  // SQLite keeps the primary result code in the low 8 bits of an extended code, so masking sends
  // every extended variant to its primary case.
  switch (extendedCode & 0xFF) {
    case SQLITE_READONLY: return DatabaseFault::ReadOnly;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return DatabaseFault::Locked;
    case SQLITE_NOTADB: return DatabaseFault::NotADatabase;
    case SQLITE_FULL: return DatabaseFault::DiskFull;
    case SQLITE_CANTOPEN: return DatabaseFault::CannotOpenFile;
    // An I/O error counts as a full disk only when errno says the write ran out of room (ENOSPC),
    // went past the file-size limit (EFBIG) or went past the quota (EDQUOT); any other I/O error
    // gets no fault.
    case SQLITE_IOERR:
      // A write the disk or a size limit refused.
      if (systemErrno == ENOSPC || systemErrno == EFBIG || systemErrno == EDQUOT)
        return DatabaseFault::DiskFull;
      return std::nullopt;
    default: return std::nullopt;
  }
}

std::optional<DatabaseFault> PostgresFault(const char* sqlState, const std::string& message) {
  // A SQL state, when there is one, decides alone: a state missing from the table gives no fault,
  // even if the message would match a connection text.
  if (sqlState && *sqlState) {
    for (const auto& [state, fault] : kSqlStates)
      if (std::strcmp(state, sqlState) == 0) return fault;
    return std::nullopt;
  }
  // Without a SQL state, the message is searched for the connection texts instead.
  for (const auto& [text, also, fault] : kConnectionTexts)
    if (message.find(text) != std::string::npos && message.find(also) != std::string::npos)
      return fault;
  return std::nullopt;
}

std::string DatabaseFailure(const std::string& name, std::optional<DatabaseFault> fault,
                            const std::string& driverText, const std::string& what) {
  const std::string original = OneLine(driverText);
  std::string message = "База данных " + name + ": ";
  // A known fault replaces `what`, and the driver's text goes in brackets after the fault's line;
  // otherwise `what`, when given, comes before the driver's text.
  if (fault) return message + FaultText(*fault) + " (" + original + ")";
  if (!what.empty()) message += what + ": ";
  return message + original;
}

}  // namespace store
