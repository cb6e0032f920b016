// A real mariadbd for one test, with the panel's schema and the agent's login.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace tvo::test {

// Set (to anything) in a test's environment: every server offers TLS. The test command runs the
// database tests both ways.
inline constexpr const char* kServerTlsVariable = "TVO_TEST_DB_TLS";
// Set to a directory: the database client library must have been loaded from there.
inline constexpr const char* kClientLibraryVariable = "TVO_TEST_CLIENT_LIBRARY_DIR";

using Row = std::vector<std::optional<std::string>>;  // nothing for NULL
using Rows = std::vector<Row>;

// A throwaway mariadbd for one test, listening on 127.0.0.1:3306: run it only inside the test's
// private namespace (scripts/lib/netns-run). It starts from a copy of a template datadir
// made once per build tree, gets the tarvisto schema with the panel tables and the login
// tarvisto@127.0.0.1 with the given password (letters and digits), both made by
// deploy/create-panel-db.sh, and is killed and removed with this object. Its options are
// scripts/lib/throwaway-db.cnf's, as the scripts' throwaway servers' are. The server offers TLS
// when kServerTlsVariable is set, and none otherwise; serverOptions go to mariadbd after the
// fixture's own (TLS files, plugins).
class MariaDb {
 public:
  explicit MariaDb(const std::string& password, const std::vector<std::string>& serverOptions = {});
  MariaDb(const MariaDb&) = delete;
  MariaDb& operator=(const MariaDb&) = delete;
  ~MariaDb();

  // Runs one or more statements (separated by ';') as the server's root over its socket, in the
  // tarvisto schema while it exists, and
  // returns the rows of the last one that has rows. Throws with the server's message on failure.
  Rows query(const std::string& sql) const;

  const std::string& socketPath() const { return socket_; }
  const std::string& errorLogPath() const { return errorLog_; }

 private:
  TempDir dir_;
  std::string socket_;
  std::string errorLog_;
  std::optional<Process> server_;
};

}  // namespace tvo::test
