// Opens the agent's connection to the panel database.
#include <mysql.h>

#include <string>

#include "db/connection.h"
#include "db/handle.h"
#include "db/password.h"

namespace tvo::db {
namespace {

// The library's global set-up is not safe to race, and four checks connect in the same second;
// it runs once, and its outcome holds for the life of the process.
core::Status initialiseClientLibrary() {
  static const bool initialised = mysql_library_init(0, nullptr, nullptr) == 0;
  if (!initialised) return core::Error{"cannot initialise the database client library"};
  return {};
}

core::Status setOption(MYSQL* connection, mysql_option option, const void* value, const char* name) {
  if (mysql_options(connection, option, value) != 0) {
    return core::Error{std::string("cannot set the database client option ") + name};
  }
  return {};
}

}  // namespace

core::Result<Handle> newDB() {
  TVO_TRY(initialiseClientLibrary());
  MYSQL* connection = mysql_init(nullptr);
  if (connection == nullptr) return core::Error{"cannot create a database handle: out of memory"};
  Handle handle(connection);

  const unsigned connectTimeout = kConnectTimeoutSeconds;
  const unsigned readTimeout = kReadTimeoutSeconds;
  const unsigned writeTimeout = kWriteTimeoutSeconds;
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  // The agent never loads local files; refusing keeps a hostile server from asking for them.
  const unsigned localInfile = 0;
  TVO_TRY(setOption(connection, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout, "connect time-out"));
  TVO_TRY(setOption(connection, MYSQL_OPT_READ_TIMEOUT, &readTimeout, "read time-out"));
  TVO_TRY(setOption(connection, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout, "write time-out"));
  TVO_TRY(setOption(connection, MYSQL_OPT_PROTOCOL, &protocol, "protocol"));
  TVO_TRY(setOption(connection, MYSQL_OPT_LOCAL_INFILE, &localInfile, "local infile"));
  TVO_TRY(setOption(connection, MYSQL_SET_CHARSET_NAME, kCharacterSet, "character set"));

  if (mysql_real_connect(connection, kHost, kUser, databasePassword().c_str(), kSchema, kPort, nullptr, 0) ==
      nullptr) {
    return errorOf(connection);
  }
  if (mysql_ping(connection) != 0) return errorOf(connection);
  return handle;
}

}  // namespace tvo::db
