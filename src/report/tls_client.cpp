// The collector connection's TLS on OpenSSL: a verifying context, the peer check, the handshake described.
#include "report/tls_client.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>
#include <ctime>
#include <memory>

#include "core/trust_locations.h"

namespace tvo::report {
namespace {

namespace ssl = boost::asio::ssl;

std::string nameText(const X509_NAME* name) {
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253) < 0) return "?";
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// The oldest error OpenSSL queued on this thread, which names the first thing that went wrong.
std::string openSslReason() {
  const unsigned long code = ERR_peek_error();
  ERR_clear_error();
  if (code == 0) return "no reason given by OpenSSL";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

std::string timeText(const ASN1_TIME* time) {
  std::tm parts{};
  char text[32];
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1 ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
    return "?";
  return text;
}

}  // namespace

// Made per connection attempt and dropped after it: it is needed once a day.
ssl::context makeTlsContext() {
  ssl::context context(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
  core::loadTrustLocations(SSL_CTX_get_cert_store(context.native_handle()));
  context.set_verify_mode(ssl::verify_peer);
  return context;
}

// The name is checked by OpenSSL's own chain verification, so a mismatch fails the handshake and
// the verify result says why. An address literal is matched against the certificate's IP entries
// and, as TLS requires, is not sent as SNI.
core::Status expectPeer(SSL* ssl, const std::string& host) {
  ERR_clear_error();
  boost::system::error_code notAnAddress;
  boost::asio::ip::make_address(host, notAnAddress);
  bool set = false;
  if (!notAnAddress) {
    set = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  } else {
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    set = SSL_set1_host(ssl, host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
  }
  if (set) return {};
  return core::Error{"cannot set up the TLS peer check: " + openSslReason()};
}

std::string errorReason(const boost::system::error_code& ec) {
  if (ec.category() == boost::asio::error::get_ssl_category()) {
    if (const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()))) return reason;
  }
  return ec.message();
}

// Every Boost version words a system_error as the prefix, ": " and the message, then adds its own.
std::string faultReason(const std::exception& fault) {
  std::string text = fault.what();
  const auto* failed = dynamic_cast<const boost::system::system_error*>(&fault);
  if (failed == nullptr) return text;
  const std::size_t at = text.find(failed->code().message());
  if (at == std::string::npos) return text;
  return text.substr(0, at) + errorReason(failed->code());
}

std::string handshakeCause(SSL* ssl, const boost::system::error_code& ec) {
  std::string cause = errorReason(ec);
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) cause += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
  return cause;
}

std::string describeProtocol(SSL* ssl) {
  return std::string(SSL_get_version(ssl)) + ", cipher " + SSL_get_cipher_name(ssl);
}

// A refused certificate never becomes the verified peer, but the chain it came in is kept, the
// peer's own certificate first.
std::string describeCertificate(SSL* ssl) {
  const X509* cert = SSL_get0_peer_certificate(ssl);
  if (cert == nullptr) {
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
    if (chain != nullptr && sk_X509_num(chain) > 0) cert = sk_X509_value(chain, 0);
  }
  if (cert == nullptr) return "none presented";
  return "subject " + nameText(X509_get_subject_name(cert)) + ", issuer " + nameText(X509_get_issuer_name(cert)) +
         ", valid from " + timeText(X509_get0_notBefore(cert)) + " to " + timeText(X509_get0_notAfter(cert));
}

std::string protocolHint(const boost::system::error_code& ec) {
  if (ec.category() != boost::asio::error::get_ssl_category()) return {};
  const int reason = ERR_GET_REASON(static_cast<unsigned long>(ec.value()));
  if (reason != SSL_R_TLSV1_ALERT_PROTOCOL_VERSION && reason != SSL_R_UNSUPPORTED_PROTOCOL &&
      reason != SSL_R_NO_PROTOCOLS_AVAILABLE)
    return {};
  return "the agent offers TLS 1.2 and TLS 1.3 only; the collector must accept one of them";
}

}  // namespace tvo::report
