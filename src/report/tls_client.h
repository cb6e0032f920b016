// The collector connection's TLS: the verifying client context, the peer check and what a
// finished handshake shows.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include <string>

namespace tvo::report {

// Trusts the system store (or SSL_CERT_FILE / SSL_CERT_DIR, read when this runs), verifies the
// peer and offers TLS 1.2 and later. Throws when the TLS library cannot set up.
boost::asio::ssl::context makeTlsContext();

// Makes the handshake on this connection verify that the certificate names the host (a DNS name
// or an address literal) and sends the name as SNI. False when OpenSSL refuses the settings.
bool expectPeer(SSL* ssl, const std::string& host);

// The cause of a failed handshake, with the certificate verification's reason when it has one.
std::string handshakeCause(SSL* ssl, const boost::system::error_code& ec);

// What a finished handshake agreed on: the protocol and the cipher.
std::string describeProtocol(SSL* ssl);

// The peer's certificate: its subject, issuer and expiry in UTC.
std::string describeCertificate(SSL* ssl);

}  // namespace tvo::report
