// The database's common failures, each brought about for real, as the operator reads them: one
// line, the same prefix, what is wrong in Russian, the driver's own text after it.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "file_size_limit.h"
#include "store/database_errors.h"
#include "store/store.h"
#include "tests/pg_server.h"

namespace {

std::string TempFolder() {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("store_errors_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir.string() + "/";
}

// Runs SQL as the server's own user.
void RunSql(const std::string& url, const std::string& sql) {
  const std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(url.c_str()), PQfinish);
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  const std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), sql.c_str()),
                                                              PQclear);
  ASSERT_EQ(PQresultStatus(result.get()), PGRES_COMMAND_OK) << PQerrorMessage(conn.get());
}

std::string FailureOf(const std::function<void()>& open) {
  try {
    open();
  } catch (const store::StoreError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no failure";
  return {};
}

}  // namespace

TEST(DatabaseFailures, TheCommonOnesSayInOneRussianLineWhatIsWrongWithTheDriversTextAfterIt) {
  const std::string dir = TempFolder();
  pgtest::PgServer& server = pgtest::SharedPgServer();
  const std::string readerDb = server.newDatabase();
  RunSql(server.url(), "CREATE ROLE tm517_reader LOGIN");
  std::ofstream(dir + "notes.sqlite") << "These are notes, not a database.\n"
                                      << std::string(4096, 'x');
  struct Case {
    const char* name;
    std::function<void()> open;
    store::DatabaseFault fault;
    const char* original;  // a piece of the driver's text
  };
  const Case cases[] = {
      {"no server on the port", [] { store::OpenStore("postgresql://op@127.0.0.1:1/tm517"); },
       store::DatabaseFault::Refused, "Connection refused"},
      {"no server's socket in the folder",
       [] { store::OpenStore("postgresql://op@/tm517?host=/nonexistent-folder"); },
       store::DatabaseFault::Refused, "/nonexistent-folder"},
      {"no such database", [&] { store::OpenStore(server.url("no_such_database")); },
       store::DatabaseFault::Missing, "no_such_database"},
      {"a role that may not create the tables",
       [&] {
         std::string url = readerDb;
         url.replace(url.find("//") + 2, url.find('@') - url.find("//") - 2, "tm517_reader");
         store::OpenStore(url);
       },
       store::DatabaseFault::ReadOnly, "permission denied"},
      {"a SQLite file in a folder that is not there",
       [&] { store::OpenStore("sqlite:" + dir + "none/tm517.sqlite"); },
       store::DatabaseFault::CannotOpenFile, "unable to open database file"},
      {"a file that is not a database", [&] { store::OpenStore("sqlite:" + dir + "notes.sqlite"); },
       store::DatabaseFault::NotADatabase, "file is not a database"},
      {"a full disk",
       [&] {
         const FileSizeLimit full(4096);
         store::OpenStore("sqlite:" + dir + "full.sqlite");
       },
       store::DatabaseFault::DiskFull, ""},
  };
  for (const Case& c : cases) {
    const std::string message = FailureOf(c.open);
    EXPECT_EQ(message.rfind("База данных ", 0), 0u) << c.name << ": " << message;
    EXPECT_NE(message.find(std::string(": ") + store::FaultText(c.fault) + " ("),
              std::string::npos)
        << c.name << ": " << message;
    EXPECT_NE(message.find(c.original), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << c.name << ": " << message;
  }
  std::filesystem::remove_all(dir);
}

// The failures a test cannot bring about here (a resolver, a password check, a lock held past
// its wait), known from the drivers' own words and codes; and texts that only look alike.
TEST(DatabaseFailures, AreKnownByTheDriversCodesAndWordsAndNotByLookalikes) {
  using store::DatabaseFault;
  struct Case {
    const char* sqlState;
    const char* text;
    std::optional<DatabaseFault> fault;
  };
  const Case cases[] = {
      {nullptr,
       "could not translate host name \"db.example\" to address: Name or service not known",
       DatabaseFault::UnknownHost},
      {nullptr, "connection to server at \"db\" (10.0.0.5), port 5432 failed: FATAL:  password "
                "authentication failed for user \"collector\"",
       DatabaseFault::Authentication},
      {nullptr, "FATAL:  role \"colector\" does not exist", DatabaseFault::Authentication},
      {nullptr, "FATAL:  permission denied for database \"tm517\"", std::nullopt},
      {"55P03", "ERROR:  canceling statement due to lock timeout", DatabaseFault::Locked},
      {"23505", "ERROR:  duplicate key value violates unique constraint", std::nullopt},
      {"3F000", "ERROR:  schema \"tm517\" does not exist", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(store::PostgresFault(c.sqlState, c.text), c.fault) << c.text;
  EXPECT_EQ(store::SqliteFault(SQLITE_BUSY, 0), DatabaseFault::Locked);
  EXPECT_EQ(store::SqliteFault(SQLITE_IOERR_WRITE, ENOSPC), DatabaseFault::DiskFull);
  EXPECT_EQ(store::SqliteFault(SQLITE_IOERR_WRITE, EIO), std::nullopt);
}
