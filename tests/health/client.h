// A blocking HTTP client for the health tests: exact bytes out, parsed responses in, every wait bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tvo::test {

inline constexpr int kHealthPort = 8181;

struct HttpResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// A blocking test client on one TCP connection, every wait bounded by a deadline.
class HttpClient {
 public:
  // Connects to the health port at a numeric address (IPv4 or IPv6); throws when it cannot.
  explicit HttpClient(const std::string& address = "127.0.0.1", int port = kHealthPort);
  HttpClient(HttpClient&& other) noexcept;
  HttpClient& operator=(HttpClient&&) = delete;
  ~HttpClient();

  void send(std::string_view bytes);
  // One response; for the answer to HEAD no body is read. Nothing when the connection ends
  // (or the deadline passes) before a whole response has come.
  std::optional<HttpResponse> read(bool toHead = false, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Whether the server closes the connection within the time (anything it sends is dropped).
  bool closedWithin(std::chrono::milliseconds timeout);
  int fd() const { return fd_; }

 private:
  // Reads more into pending_; false at the end of the stream, an error or the deadline.
  bool fill(std::chrono::steady_clock::time_point deadline);
  int fd_;
  std::string pending_;
};

// Sends one request on a new connection and reads its response.
std::optional<HttpResponse> exchange(std::string_view request, bool toHead = false);

// Waits until something accepts connections on the health port.
bool waitForPort(std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tvo::test
