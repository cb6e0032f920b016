// A scripted stand-in for the report collector over real TLS, recording every request it reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/test_ca.h"

namespace tvo::test {

// One request as the collector read it off the TLS connection.
struct Received {
  std::string head;  // request line and header lines, through the blank line, byte for byte
  std::string body;  // the Content-Length bytes after the head (what arrived of them)
};

// What the collector does once it has read a request.
struct Reply {
  enum class Then {
    Close,    // close the connection
    Hold,     // keep it open and send nothing more until the client goes
    Trickle,  // send one more byte ("x") every half second until the client goes
    Ignore,   // keep it open, reading and sending nothing, not even the close, until the collector stops
  };
  std::string bytes;  // written as they stand: a response, part of one, or nothing
  Then then = Then::Close;
  std::chrono::milliseconds delay{0};  // how long to wait before writing them
};

// A complete response: status line, a Content-Length for the body, the extra header lines
// ("Name: value") and the body.
Reply respond(int status, const std::string& body = {}, const std::vector<std::string>& headerLines = {});

// Asks for a collector without TLS, as a redirect to http finds one.
struct PlainHttp {};

// The newest TLS version the collector accepts (an OpenSSL constant such as TLS1_1_VERSION); 0
// leaves the library's choice. An older one lets a test meet a collector the agent refuses.
struct TlsVersions {
  int newest = 0;
};

// A TLS server on 127.0.0.1 in a thread of its own. The n-th request (counted from 0 over all
// connections) gets script[n]; requests after the script's end get its last entry. It reads
// each request through its Content-Length before replying and serves connections concurrently.
class TlsCollector {
 public:
  // port 0 takes any free port.
  TlsCollector(const TlsIdentity& identity, std::vector<Reply> script, std::uint16_t port = 0,
               TlsVersions versions = {});
  // The same server speaking plain HTTP.
  TlsCollector(PlainHttp, std::vector<Reply> script, std::uint16_t port = 0);
  TlsCollector(const TlsCollector&) = delete;
  TlsCollector& operator=(const TlsCollector&) = delete;
  ~TlsCollector();  // stops serving and drops every open connection

  std::uint16_t port() const;
  // "https://<host>:<port>/", or "http://..." for plain HTTP
  std::string url(const std::string& host = "localhost") const;
  // The requests read so far, in the order they were complete.
  std::vector<Received> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tvo::test
