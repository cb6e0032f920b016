// Sets the client's options (time-outs, TCP, login methods, TLS), logs in, checks the TLS it got and pings.
#include "db/connect.h"

#include <mysql.h>

#include <string>

#include "db/client_library.h"
#include "db/connection_settings.h"
#include "db/password.h"
#include "db/socket_wait.h"

namespace tvo::db {
namespace {

// MySQL's defaults since 8.0 first, then MariaDB's native, ed25519 and PARSEC methods.
constexpr const char* kLoginMethods =
    "caching_sha2_password,sha256_password,mysql_native_password,client_ed25519,parsec";

core::Status setOption(MYSQL* connection, mysql_option option, const void* value, const char* name) {
  if (mysql_options(connection, option, value) != 0) {
    return core::Error{std::string("cannot set the database client option ") + name};
  }
  return {};
}

// The TLS settings the connect starts from, every one the library's versions disagree on set
// explicitly: no TLS yet and no certificate check, so that a library whose default verifies (and
// so requires TLS, as Connector/C 3.4's first releases did) behaves as Debian 12's. The wait for
// the greeting turns TLS on when the server offers it (socket_wait.h). The authority, client
// certificate and fingerprint options stay unset as every version leaves them: set, even to
// nothing, they made Debian 12's library count TLS as wanted, and its SHA-256 methods then take
// a connection to a server without TLS for secure and send it the password as it is.
core::Status startWithoutTls(MYSQL* connection) {
  const my_bool useTls = 0;
  const my_bool verifyCertificate = 0;
  TVO_TRY(setOption(connection, MYSQL_OPT_SSL_ENFORCE, &useTls, "TLS"));
  TVO_TRY(setOption(connection, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verifyCertificate, "certificate check"));
  return {};
}

// What the login got, checked rather than assumed: a server that offers TLS but a connection
// without a cipher means that the choice above did not take (a library that no longer waits
// through the hook, say), and the connection is refused rather than used in clear.
core::Status checkTls(MYSQL* connection) {
  unsigned long capabilities = 0;
  if (mariadb_get_infov(connection, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities) != 0) {
    return core::Error{"cannot read the database server's capabilities"};
  }
  if ((capabilities & CLIENT_SSL) != 0 && mysql_get_ssl_cipher(connection) == nullptr) {
    return core::Error{"the database server offers TLS, but the client library logged in without it"};
  }
  return {};
}

}  // namespace

core::Result<Handle> newDB() {
  // Normally done at start-up already; a caller that skipped it still gets a library set up once.
  TVO_TRY(startClientLibrary());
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
  TVO_TRY(setOption(connection, MARIADB_OPT_IO_WAIT, reinterpret_cast<const void*>(&waitForSocket), "socket wait"));
  // The server names the login method; refusing the clear-text and dialog methods keeps whatever
  // listens on the port from asking for the password as it is.
  TVO_TRY(setOption(connection, MARIADB_OPT_RESTRICTED_AUTH, kLoginMethods, "login methods"));
  TVO_TRY(startWithoutTls(connection));

  // TLS whenever the server's greeting offers it, so that a server requiring secure transport
  // accepts the agent; plain TCP where it does not (Debian's MariaDB unless configured).
  TlsWhenOffered tls(connection);
  if (mysql_real_connect(connection, kHost, kUser, databasePassword().c_str(), kSchema, kPort, nullptr, 0) == nullptr) {
    return errorOf(connection);
  }
  TVO_TRY(checkTls(connection));
  if (mysql_ping(connection) != 0) return errorOf(connection);
  return handle;
}

}  // namespace tvo::db
