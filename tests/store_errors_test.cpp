// The database's common failures, each brought about for real, as the operator reads them: one
// line, the same prefix, what is wrong in Russian, the driver's own text after it.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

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
