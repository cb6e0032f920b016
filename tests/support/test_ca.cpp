// Makes a certificate authority and server certificates in memory, so TLS tests need no files shipped.
#include "support/test_ca.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace tvo::test {
namespace {

// Builds X.509 certificates through OpenSSL and hands them out as PEM text. The constructor makes
// a key and a self-signed certificate; issue() makes a fresh key per call and has the same builder
// sign its certificate with the stored key. OpenSSL objects sit in owning pointers, and results
// passed through check() end in an exception on failure, so a throw halfway leaks nothing.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("test CA: " + what); }

// Hands the pointer back so that a new object can go straight into its owner in one expression.
template <class T>
T* check(T* pointer, const char* what) {
  if (pointer == nullptr) fail(what);
  return pointer;
}

// OpenSSL calls report failure as 0 or as a negative number, so only a positive result passes. A
// bool argument arrives as 1 or 0.
void check(int result, const char* what) {
  if (result <= 0) fail(what);
}

using Bio = std::unique_ptr<BIO, OpenSslFree<BIO_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, OpenSslFree<X509_EXTENSION_free>>;
using BigNumber = std::unique_ptr<BIGNUM, OpenSslFree<BN_free>>;
using Key = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, OpenSslFree<X509_free>>;

Key newKey() { return Key(check(EVP_EC_gen("P-256"), "key generation")); }

template <class Write>
std::string toPem(Write write) {
  Bio bio(check(BIO_new(BIO_s_mem()), "BIO_new"));
  check(write(bio.get()), "PEM write");
  char* data = nullptr;
  // The data pointer refers to memory the BIO owns, so the bytes are copied into the string before
  // the BIO is freed on return.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

bool isIpAddress(const std::string& name) {
  // Sixteen bytes hold an IPv6 address, the larger of the two; the parsed bytes are dropped, as
  // only the verdict matters.
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context names the certificates that computed values draw on: "hash" digests the subject's
  // public key and "keyid" copies the issuer's key identifier. Both must therefore be in place
  // before the extension is built.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  Extension extension(check(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()), "extension"));
  check(X509_add_ext(cert, extension.get(), -1), "X509_add_ext");
}

// A certificate for the subject key, issued (and signed) by issuerCert/issuerKey, or a self-signed
// CA certificate when issuerCert is null.
Cert newCertificate(const std::string& commonName, EVP_PKEY* subjectKey, X509* issuerCert, EVP_PKEY* issuerKey,
                    const std::string& altNames = {}) {
  Cert owned(check(X509_new(), "X509_new"));
  X509* cert = owned.get();
  // X.509 counts versions from zero, so 2 means version 3, the one that allows extensions.
  check(X509_set_version(cert, 2), "version");
  unsigned char serial[8];
  check(RAND_bytes(serial, sizeof serial), "serial");
  serial[0] &= 0x7F;  // a positive serial number
  BigNumber number(check(BN_bin2bn(serial, sizeof serial, nullptr), "serial"));
  check(BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert)), "serial");
  // Starting an hour in the past keeps a peer whose clock runs a little behind from rejecting the
  // certificate as not yet valid.
  check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "notBefore");
  check(X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600) != nullptr, "notAfter");
  X509_NAME* name = X509_get_subject_name(cert);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0),
        "subject");
  check(X509_set_issuer_name(cert, issuerCert != nullptr ? X509_get_subject_name(issuerCert) : name), "issuer");
  check(X509_set_pubkey(cert, subjectKey), "public key");
  // A self-signed certificate is its own issuer, so the extension context gets the same
  // certificate on both sides.
  X509* issuer = issuerCert != nullptr ? issuerCert : cert;
  addExtension(cert, issuer, NID_subject_key_identifier, "hash");
  if (issuerCert == nullptr) {
    addExtension(cert, issuer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, issuer, NID_key_usage, "critical,digitalSignature");
    addExtension(cert, issuer, NID_ext_key_usage, "serverAuth");
    addExtension(cert, issuer, NID_authority_key_identifier, "keyid");
    addExtension(cert, issuer, NID_subject_alt_name, altNames);
  }
  // Signing comes last because the signature covers every field and extension set above; a later
  // change would invalidate it.
  check(X509_sign(cert, issuerKey, EVP_sha256()), "signing");
  return owned;
}

}  // namespace

TestCa::TestCa(const std::string& commonName) : key_(newKey()) {
  // The authority's key is both subject and signer here, which with the null issuer makes the
  // certificate self-signed.
  cert_ = newCertificate(commonName, key_.get(), nullptr, key_.get());
  certPem_ = toPem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert_.get()); });
}

TlsIdentity TestCa::issue(const std::vector<std::string>& names) const {
  if (names.empty()) fail("a certificate needs a name");
  std::string altNames;
  for (const auto& name : names) {
    if (!altNames.empty()) altNames += ',';
    altNames += (isIpAddress(name) ? "IP:" : "DNS:") + name;
  }
  Key key = newKey();
  // The first name also serves as the common name, which is why an empty list is refused above.
  Cert cert = newCertificate(names.front(), key.get(), cert_.get(), key_.get(), altNames);
  TlsIdentity identity;
  identity.certPem = toPem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
  identity.keyPem =
      toPem([&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  return identity;
}

}  // namespace tvo::test
