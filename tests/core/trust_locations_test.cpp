// The collector's trusted authorities as the environment had them at start-up, with the process's own pointed at
// nothing.
#include "core/trust_locations.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "support/process.h"
#include "support/test_ca.h"

namespace tvo::core {
namespace {

using test::OpenSslFree;

std::unique_ptr<X509, OpenSslFree<X509_free>> parse(const std::string& pem) {
  std::unique_ptr<BIO, OpenSslFree<BIO_free>> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return std::unique_ptr<X509, OpenSslFree<X509_free>>(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
}

// Whether a store loaded with the taken locations verifies the leaf.
bool takenLocationsVerify(const std::string& leafPem) {
  std::unique_ptr<X509_STORE, OpenSslFree<X509_STORE_free>> store(X509_STORE_new());
  loadTrustLocations(store.get());
  auto leaf = parse(leafPem);
  std::unique_ptr<X509_STORE_CTX, OpenSslFree<X509_STORE_CTX_free>> check(X509_STORE_CTX_new());
  return X509_STORE_CTX_init(check.get(), store.get(), leaf.get(), nullptr) == 1 && X509_verify_cert(check.get()) == 1;
}

// Each case is a process of its own: the locations are taken once per process. Inside, the
// collector's store must still trust the CA the start-up environment named, while the process's
// own variables (what the database client's TLS reads) name nothing.
TEST(TrustLocations, TheCollectorKeepsWhatTheStartUpEnvironmentNamed) {
  test::TempDir dir;
  const test::TestCa ca("start-up CA");
  const std::string leaf = ca.issue().certPem;
  test::writeFile(dir / "ca.pem", ca.certPem());
  // A directory of authorities is looked up by the subject name's hash.
  char hashed[16];
  std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(parse(ca.certPem()).get()));
  test::writeFile(dir / hashed, ca.certPem());
  const struct {
    const char* name;
    const char* variable;
    std::string value;
  } cases[] = {
      {"SSL_CERT_FILE", "SSL_CERT_FILE", dir / "ca.pem"},
      {"SSL_CERT_DIR", "SSL_CERT_DIR", dir.path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          ::setenv(c.variable, c.value.c_str(), 1);
          takeTrustLocations();
          const bool hidden = std::strcmp(std::getenv("SSL_CERT_FILE"), "/dev/null/none") == 0 &&
                              std::strcmp(std::getenv("SSL_CERT_DIR"), "/dev/null/none") == 0;
          std::exit(hidden && takenLocationsVerify(leaf) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
  // Without the start-up settings the CA is unknown, taken or not.
  EXPECT_FALSE(takenLocationsVerify(leaf));
}

}  // namespace
}  // namespace tvo::core
