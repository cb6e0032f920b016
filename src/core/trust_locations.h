// Where the collector's trusted authorities come from, taken at start-up so that the database client's TLS loads none.
#pragma once

struct x509_store_st;

namespace tvo::core {

// Takes the process's trusted-authority locations as OpenSSL's default verify paths would read
// them (SSL_CERT_FILE and SSL_CERT_DIR when set, else OpenSSL's compiled-in file and directory),
// keeps them for loadTrustLocations, and then points the process's SSL_CERT_FILE and SSL_CERT_DIR
// at /dev/null/none, a path that cannot exist. The database client loads the default paths into
// every connection's TLS context even though it verifies nothing there; parsing the system
// bundle was nine tenths of a TLS login's cost. Call it once at start-up, before any thread
// exists (it changes the environment); later calls change nothing.
void takeTrustLocations();

// Loads the taken locations into store: the file's certificates and CRLs now, the directory's
// hashed names at lookup, as OpenSSL's default verify paths do. Before takeTrustLocations it
// reads the environment as it stands.
void loadTrustLocations(x509_store_st* store);

}  // namespace tvo::core
