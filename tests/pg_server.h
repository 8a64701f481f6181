#pragma once
// A PostgreSQL server of a test's own: a fresh cluster in a temporary folder, listening on a
// Unix socket in that folder only (no TCP port), with trust authentication, removed when the
// object goes. PostgreSQL refuses to run as root, so under root (CI) the cluster belongs to
// the `postgres` user and its programs run through runuser. Any failure to start is a
// std::runtime_error with the reason and the server's log: a test that needs the server then
// fails, it never passes quietly.
#include <string>

namespace pgtest {

class PgServer {
 public:
  PgServer();  // initdb and start
  ~PgServer();
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  // The URL of a database of the server ("postgres" always exists).
  std::string url(const std::string& database = "postgres") const;
  // A new empty database, by a name not used before in this server; returns its URL.
  std::string newDatabase();
  // Stops the server at once (as a crash would) and starts it again on the same folder.
  void stop();
  void start();
  bool running() const { return running_; }

 private:
  std::string folder_;  // ends in "/"
  std::string binDir_;
  bool running_ = false;
  int databases_ = 0;
};

// One server for the whole test program, started on first use.
PgServer& SharedPgServer();

}  // namespace pgtest
