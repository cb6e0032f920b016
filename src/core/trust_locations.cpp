// Takes SSL_CERT_FILE / SSL_CERT_DIR (or OpenSSL's defaults) once, hides them, and loads them on request.
#include "core/trust_locations.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tvo::core {
namespace {

// A path below a character device, which no file system can hold: every lookup of OpenSSL's
// default paths fails at once. /dev/null itself cost more: OpenSSL 3 also opens the directory
// setting as a store when it looks for an issuer, and tried every decoder on the empty file, a
// sixth of a TLS login's instructions.
constexpr const char* kNoTrustLocation = "/dev/null/none";

struct TrustLocations {
  std::string file;
  std::string directory;
};

// What OpenSSL's default verify paths would use right now.
TrustLocations currentLocations() {
  const char* file = std::getenv(X509_get_default_cert_file_env());
  const char* directory = std::getenv(X509_get_default_cert_dir_env());
  return {file != nullptr ? file : X509_get_default_cert_file(),
          directory != nullptr ? directory : X509_get_default_cert_dir()};
}

// Written once at start-up before any thread exists, only read afterwards.
std::optional<TrustLocations>& taken() {
  static std::optional<TrustLocations> locations;
  return locations;
}

}  // namespace

void takeTrustLocations() {
  if (taken()) return;
  taken() = currentLocations();
  ::setenv(X509_get_default_cert_file_env(), kNoTrustLocation, 1);
  ::setenv(X509_get_default_cert_dir_env(), kNoTrustLocation, 1);
}

void loadTrustLocations(x509_store_st* store) {
  const TrustLocations locations = taken() ? *taken() : currentLocations();
  // As with the default paths, a location that is missing or unreadable is no error here: the
  // handshake then fails on the certificate it cannot verify, and says so.
  if (X509_LOOKUP* file = X509_STORE_add_lookup(store, X509_LOOKUP_file())) {
    X509_LOOKUP_load_file(file, locations.file.c_str(), X509_FILETYPE_PEM);
  }
  if (X509_LOOKUP* directory = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir())) {
    X509_LOOKUP_add_dir(directory, locations.directory.c_str(), X509_FILETYPE_PEM);
  }
  ERR_clear_error();
}

}  // namespace tvo::core
