// A certificate authority made up per test, for TLS peers that the agent must verify.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace tvo::test {

// Frees an OpenSSL object with the function made for it.
template <auto Free>
struct OpenSslFree {
  template <class T>
  void operator()(T* object) const noexcept {
    Free(object);
  }
};

// A certificate (chain) and its private key in PEM, as a TLS server loads them.
struct TlsIdentity {
  std::string certPem;
  std::string keyPem;
};

// The names a collector certificate carries by default: the deployment's default collector name,
// and loopback for tests that connect without a hosts file.
inline const std::vector<std::string> kCollectorNames = {"collector.tarvisto.example", "localhost", "127.0.0.1"};

// A certificate authority made up by a test (P-256 keys, SHA-256 signatures). Nothing it issues
// is trusted unless the test points SSL_CERT_FILE at a file holding certPem().
class TestCa {
 public:
  explicit TestCa(const std::string& commonName = "tvo test CA");
  const std::string& certPem() const { return certPem_; }

  // A server certificate valid from an hour ago for a day. Names that parse as IP addresses
  // become IP entries of the subject alternative names, the others DNS entries.
  TlsIdentity issue(const std::vector<std::string>& names = kCollectorNames) const;

 private:
  std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY_free>> key_;
  std::unique_ptr<X509, OpenSslFree<X509_free>> cert_;
  std::string certPem_;
};

}  // namespace tvo::test
