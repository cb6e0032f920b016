// A plain blocking HTTP client for the health tests, so every byte sent and every wait is the test's own.
#include "health/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <stdexcept>
#include <thread>

namespace tvo::test {
namespace {

// Opens a TCP connection, sends raw bytes and cuts responses out of what comes back. fill() is the
// one place that adds to pending_; read() takes a head and then a body from its front, so bytes of
// a following response stay there for the next call. closedWithin() reads the socket directly and
// leaves pending_ alone. Waits for input go through readable(), against one deadline fixed at the
// start of the call rather than a fresh timeout per chunk.
int connectTo(const std::string& address, int port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
  } else {
    throw std::invalid_argument("not a numeric address: " + address);
  }
  int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  // No HttpClient owns the descriptor yet, so a failed connect has to close it before the throw.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect to " + address);
  }
  return fd;
}

// Whether the socket has something to read (or its end) before the deadline.
bool readable(int fd, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // poll takes a negative timeout as no limit, so a passed deadline must end here.
  if (left.count() < 0) return false;
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, static_cast<int>(left.count())) > 0;
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

HttpClient::HttpClient(const std::string& address, int port) : fd_(connectTo(address, port)) {}

HttpClient::HttpClient(HttpClient&& other) noexcept : fd_(other.fd_), pending_(std::move(other.pending_)) {
  // Leaves the source nothing to close, so the descriptor is closed once.
  other.fd_ = -1;
}

HttpClient::~HttpClient() {
  if (fd_ >= 0) ::close(fd_);
}

void HttpClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a connection
    // closed by the server an error here instead of a SIGPIPE that would end the test process.
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

bool HttpClient::fill(std::chrono::steady_clock::time_point deadline) {
  if (!readable(fd_, deadline)) return false;
  char chunk[16384];
  ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
  if (got <= 0) return false;
  pending_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

std::optional<HttpResponse> HttpClient::read(bool toHead, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
    if (!fill(deadline)) return std::nullopt;
  std::string head = pending_.substr(0, end);
  pending_.erase(0, end + 4);

  HttpResponse response;
  std::size_t lineEnd = head.find("\r\n");
  std::string statusLine = head.substr(0, lineEnd);
  // The status is the three characters after the nine of "HTTP/1.1 ", so a line under 12 cannot
  // hold one.
  if (statusLine.rfind("HTTP/1.1 ", 0) != 0 || statusLine.size() < 12) return std::nullopt;
  std::from_chars(statusLine.data() + 9, statusLine.data() + 12, response.status);
  while (lineEnd != std::string::npos) {
    std::size_t start = lineEnd + 2;
    // The head was cut before its closing empty line, so the last field finds no line end, runs to
    // the end of the head and stops the loop.
    lineEnd = head.find("\r\n", start);
    std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    std::size_t colon = line.find(": ");
    if (colon == std::string::npos) return std::nullopt;
    response.headers[lower(line.substr(0, colon))] = line.substr(colon + 2);
  }
  if (toHead) return response;
  std::size_t length = 0;
  std::string lengthText = response.header("content-length");
  // Without a Content-Length the text is empty and length stays 0, which gives an empty body.
  std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
  while (pending_.size() < length)
    if (!fill(deadline)) return std::nullopt;
  response.body = pending_.substr(0, length);
  pending_.erase(0, length);
  return response;
}

bool HttpClient::closedWithin(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (!readable(fd_, deadline)) return false;
    char chunk[16384];
    // An error such as a reset counts as closed, just as the end of the stream does.
    if (::recv(fd_, chunk, sizeof chunk, 0) <= 0) return true;
  }
}

std::optional<HttpResponse> exchange(std::string_view request, bool toHead) {
  HttpClient client;
  client.send(request);
  return client.read(toHead);
}

bool waitForPort(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      // Throws runtime_error while nothing listens, which leads to another try.
      HttpClient probe;
      return true;
    } catch (const std::runtime_error&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return false;
}

}  // namespace tvo::test
