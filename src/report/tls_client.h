// The collector connection's TLS: the verifying client context, the peer check and what a
// finished handshake shows.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <exception>
#include <string>

#include "core/result.h"

namespace tvo::report {

// Trusts the system store (or SSL_CERT_FILE / SSL_CERT_DIR as the process had them at start-up,
// core/trust_locations.h), verifies the peer and offers TLS 1.2 and later. Throws when the TLS library cannot set up.
boost::asio::ssl::context makeTlsContext();

// Makes the handshake on this connection verify that the certificate names the host (a DNS name
// or an address literal) and sends the name as SNI. When OpenSSL refuses the settings, the error
// reads "cannot set up the TLS peer check: " and OpenSSL's reason.
core::Status expectPeer(SSL* ssl, const std::string& host);

// An error's words as OpenSSL or the system gives them. Boost 1.83 appends OpenSSL's library
// name to a TLS reason ("(SSL routines)"), Boost 1.74 does not: the agent's lines keep one wording.
std::string errorReason(const boost::system::error_code& ec);

// An exception's text; for a Boost error, the thrower's prefix and errorReason, without the
// category, value and source place that Boost 1.83 appends ("[asio.ssl:167772321]").
std::string faultReason(const std::exception& fault);

// The cause of a failed handshake, with the certificate verification's reason when it has one.
std::string handshakeCause(SSL* ssl, const boost::system::error_code& ec);

// What a finished handshake agreed on: the protocol and the cipher.
std::string describeProtocol(SSL* ssl);

// The certificate the peer presented, whether or not it passed: its subject, issuer and period
// of validity in UTC, so that a failure shows which authority to trust or when it expired.
std::string describeCertificate(SSL* ssl);

// For a handshake the peer refused over the protocol version, what the agent offers; empty for
// any other cause.
std::string protocolHint(const boost::system::error_code& ec);

}  // namespace tvo::report
