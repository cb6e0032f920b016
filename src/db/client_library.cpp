// Initialises the database client library, keeps its TLS from loading the system's authorities, and loads
// its optional login plugins, once per process.
#include "db/client_library.h"

#include <mysql.h>

#include "core/trust_locations.h"

namespace tvo::db {
namespace {

// The login plugins the library keeps outside itself: MySQL's defaults since 8.0, MariaDB's
// ed25519 and PARSEC (Connector/C 3.4 and later ship it). The clear-text and dialog plugins
// stay unloaded: the agent never offers them.
// The plugin type of mysql/client_plugin.h, which Debian's headers cannot include (it needs a
// header they do not ship).
constexpr int kAuthenticationPlugin = 2;

constexpr const char* kLoginPlugins[] = {"caching_sha2_password", "sha256_password", "client_ed25519", "parsec"};

bool initialise() {
  // The database's TLS verifies nothing, yet the library would parse the system bundle into every
  // connection's context; the collector's connections keep the locations taken here.
  core::takeTrustLocations();
  if (mysql_library_init(0, nullptr, nullptr) != 0) return false;
  MYSQL* scratch = mysql_init(nullptr);
  if (scratch == nullptr) return false;
  // A plugin that is missing, or already built in, leaves an error on the scratch handle only.
  for (const char* plugin : kLoginPlugins) mysql_load_plugin(scratch, plugin, kAuthenticationPlugin, 0);
  mysql_close(scratch);
  return true;
}

}  // namespace

core::Status startClientLibrary() {
  static const bool started = initialise();
  if (!started) return core::Error{"cannot initialise the database client library"};
  return {};
}

}  // namespace tvo::db
