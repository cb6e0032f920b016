// The TLS test collector: answers each request from its script and records what it read.
#include "support/tls_collector.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <chrono>
#include <mutex>
#include <thread>

namespace tvo::test {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Serves scripted HTTP replies over TLS or plain TCP from one background thread. An accept loop
// starts a coroutine per connection, which does the handshake if there is one, reads a single
// request, records it, and then writes the scripted reply and acts out its ending. Recording and
// choosing the reply happen in one locked step, so the order in which requests finish arriving
// decides who gets which entry. The mutex guards the recorded list, which the test's thread copies
// while the server runs.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return text;
}

// The Content-Length of a request head, 0 when it has none.
std::size_t contentLength(const std::string& head) {
  std::string lower = lowerCase(head);
  // The leading line break ties the match to the start of a header line, so "X-Content-Length:" is
  // not taken for it.
  std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of the search text, line break and colon included. For "Content-Length: 42"
  // the search skips the space and parsing stops at the carriage return, giving 42; a value that
  // is not a number leaves 0.
  std::size_t begin = lower.find_first_not_of(' ', at + 17);
  std::size_t value = 0;
  std::from_chars(lower.data() + begin, lower.data() + lower.size(), value);
  return value;
}

// Reads until the peer goes or the collector stops.
template <class Stream>
asio::awaitable<void> waitForPeerToGo(Stream& stream) {
  char scratch[256];
  boost::system::error_code ec;
  while (!ec) co_await stream.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
}

template <class Stream>
asio::awaitable<void> trickle(Stream& stream) {
  asio::steady_timer timer(stream.get_executor());
  boost::system::error_code ec;
  // The token refers to ec, so each operation started with it overwrites ec with its own outcome
  // instead of throwing.
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  while (!ec) {
    timer.expires_after(std::chrono::milliseconds(500));
    co_await timer.async_wait(token);
    if (!ec) co_await asio::async_write(stream, asio::buffer("x", 1), token);
  }
}

}  // namespace

Reply respond(int status, const std::string& body, const std::vector<std::string>& headerLines) {
  std::string bytes =
      "HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  // Header lines come without their line ending, which is added here.
  for (const auto& line : headerLines) bytes += line + "\r\n";
  bytes += "\r\n" + body;
  return Reply{bytes};
}

struct TlsCollector::Impl {
  // Without an identity it speaks plain HTTP.
  Impl(const TlsIdentity* identity, std::vector<Reply> replies, std::uint16_t port, TlsVersions versions)
      : tls(ssl::context::tls_server),
        plain(identity == nullptr),
        acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)),
        boundPort(acceptor.local_endpoint().port()),
        script(std::move(replies)) {
    // record() picks the entry at size minus one, so the script must never be empty.
    if (script.empty()) script.push_back(respond(200));
    if (identity != nullptr) {
      tls.use_certificate_chain(asio::buffer(identity->certPem));
      tls.use_private_key(asio::buffer(identity->keyPem), ssl::context::pem);
    }
    if (versions.newest != 0) {
      // Versions before TLS 1.2 are only allowed at the lowest security level.
      SSL_CTX_set_security_level(tls.native_handle(), 0);
      SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_VERSION);
      SSL_CTX_set_max_proto_version(tls.native_handle(), versions.newest);
    }
    // The acceptor has been listening since the initializer list, so a client may connect as soon
    // as the constructor returns.
    asio::co_spawn(io, accept(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  ~Impl() {
    // Coroutines still waiting on a client or a timer are left suspended, and are destroyed along
    // with the io_context after the join.
    io.stop();
    thread.join();
  }

  asio::awaitable<void> accept() {
    while (true) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // Runs on its own so that a connection being held or delayed does not keep the next one from
      // being accepted.
      asio::co_spawn(io, serveConnection(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serveConnection(tcp::socket socket) {
    if (plain) {
      co_await serve(socket);
      co_return;
    }
    ssl::stream<tcp::socket> stream(std::move(socket), tls);
    boost::system::error_code ec;
    co_await stream.async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    // A failed handshake ends here, so a client that rejects the certificate leaves no recorded
    // request and uses up no script entry.
    if (!ec) co_await serve(stream);
  }

  // Handles one request per connection; returning destroys the stream in the caller, which closes
  // the socket.
  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    boost::system::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    std::string data;
    std::size_t headEnd = co_await asio::async_read_until(stream, asio::dynamic_buffer(data), "\r\n\r\n", token);
    if (ec) co_return;
    // The read may run past the blank line, and headEnd counts only through it. With 150 bytes
    // read and a headEnd of 120, the last 30 already belong to the body.
    Received request{data.substr(0, headEnd), data.substr(headEnd)};
    std::size_t length = contentLength(request.head);
    char chunk[4096];
    while (request.body.size() < length) {
      std::size_t got = co_await stream.async_read_some(asio::buffer(chunk), token);
      // A client that leaves in mid-body is still recorded, with the part that arrived.
      if (ec) break;
      request.body.append(chunk, got);
    }
    // Recorded before the delay and the write, so a test that has seen any of the reply finds the
    // request in requests().
    Reply reply = record(std::move(request));
    if (reply.delay.count() > 0) {
      asio::steady_timer timer(stream.get_executor(), reply.delay);
      co_await timer.async_wait(token);
      if (ec) co_return;
    }

    co_await asio::async_write(stream, asio::buffer(reply.bytes), token);
    if (ec) co_return;
    if (reply.then == Reply::Then::Hold) co_await waitForPeerToGo(stream);
    if (reply.then == Reply::Then::Trickle) co_await trickle(stream);
    if (reply.then == Reply::Then::Ignore) {
      // Stands for waiting without end: with no read or write pending, the client's departure goes
      // unnoticed, and stopping the collector cuts the wait short.
      asio::steady_timer never(stream.get_executor(), std::chrono::hours(24));
      co_await never.async_wait(token);
    }
  }

  Reply record(Received request) {
    std::lock_guard lock(mutex);
    received.push_back(std::move(request));
    // With two entries, the first request gives min(1, 2) - 1 = 0 and the third min(3, 2) - 1 = 1,
    // so the last entry repeats.
    return script[std::min(received.size(), script.size()) - 1];
  }

  // The context outlives the event loop, whose destruction ends the sessions that still use it.
  ssl::context tls;
  const bool plain;
  asio::io_context io;
  tcp::acceptor acceptor;
  // Read back from the acceptor, since port 0 lets the system choose.
  const std::uint16_t boundPort;
  std::vector<Reply> script;
  mutable std::mutex mutex;
  std::vector<Received> received;
  std::thread thread;
};

TlsCollector::TlsCollector(const TlsIdentity& identity, std::vector<Reply> script, std::uint16_t port,
                           TlsVersions versions)
    : impl_(std::make_unique<Impl>(&identity, std::move(script), port, versions)) {}

TlsCollector::TlsCollector(PlainHttp, std::vector<Reply> script, std::uint16_t port)
    : impl_(std::make_unique<Impl>(nullptr, std::move(script), port, TlsVersions{})) {}

TlsCollector::~TlsCollector() = default;

std::uint16_t TlsCollector::port() const { return impl_->boundPort; }

std::string TlsCollector::url(const std::string& host) const {
  return (impl_->plain ? "http://" : "https://") + host + ":" + std::to_string(port()) + "/";
}

std::vector<Received> TlsCollector::requests() const {
  // Held while the return value is copied, so the caller gets a snapshot that later requests do
  // not change.
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

}  // namespace tvo::test
