// The collector's address and a redirect's Location, parsed into what the connection and the request need.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tvo::report {

// An address the upload may send to, already split into what the connection, the TLS checks and
// the request need. The collector itself is always https; only a redirect can lead to http.
struct CollectorUrl {
  bool tls = true;        // https; false for http
  std::string host;       // as written; an IPv6 literal without its brackets
  std::string port;       // decimal, "443" (https) or "80" (http) when the address names none
  std::string authority;  // the Host header: the host, with ":port" only if the address names one
  std::string target;     // path and query for the request line, never empty

  std::string text() const { return (tls ? "https://" : "http://") + authority + target; }
};

// Parses the collector's absolute https address. User information is refused (the agent has no
// credentials to send) and a fragment is dropped, since it never goes on the wire.
core::Result<CollectorUrl> parseCollectorUrl(std::string_view text);

// Resolves a redirect's Location against the address of the request that received it. It may
// lead to https or http; whether a request may go to http is the caller's decision. User
// information is dropped, as the agent never sends credentials.
core::Result<CollectorUrl> resolveLocation(const CollectorUrl& base, std::string_view location);

}  // namespace tvo::report
