#include <mysql.h>

#include <mutex>
#include <string>

#include "core/log.h"
#include "db/connection.h"
#include "db/handle.h"
#include "db/password.h"

namespace tvo::db {
namespace {

// The library's global set-up is not safe to race, and four checks connect in the same second.
void initialiseClientLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (mysql_library_init(0, nullptr, nullptr) != 0) {
      core::logFatal(core::Error{"cannot initialise the database client library"});
    }
  });
}

void setOption(MYSQL* connection, mysql_option option, const void* value, const char* name) {
  if (mysql_options(connection, option, value) != 0) {
    core::logFatal(core::Error{std::string("cannot set the database client option ") + name});
  }
}

}  // namespace

core::Result<Handle> newDB() {
  initialiseClientLibrary();
  MYSQL* connection = mysql_init(nullptr);
  if (connection == nullptr) core::logFatal(core::Error{"cannot create a database handle: out of memory"});
  Handle handle(connection);

  const unsigned connectTimeout = kConnectTimeoutSeconds;
  const unsigned readTimeout = kReadTimeoutSeconds;
  const unsigned writeTimeout = kWriteTimeoutSeconds;
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  // The agent never loads local files; refusing keeps a hostile server from asking for them.
  const unsigned localInfile = 0;
  setOption(connection, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout, "connect time-out");
  setOption(connection, MYSQL_OPT_READ_TIMEOUT, &readTimeout, "read time-out");
  setOption(connection, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout, "write time-out");
  setOption(connection, MYSQL_OPT_PROTOCOL, &protocol, "protocol");
  setOption(connection, MYSQL_OPT_LOCAL_INFILE, &localInfile, "local infile");
  setOption(connection, MYSQL_SET_CHARSET_NAME, kCharacterSet, "character set");

  if (mysql_real_connect(connection, kHost, kUser, databasePassword().c_str(), kSchema, kPort, nullptr, 0) ==
      nullptr) {
    return errorOf(connection);
  }
  if (mysql_ping(connection) != 0) return errorOf(connection);
  return handle;
}

}  // namespace tvo::db
