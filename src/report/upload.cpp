// Boost 1.74's coroutine support uses std::exchange without including <utility> (GCC 12, C++20).
#include <utility>

#include "report/upload.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "report/collector_url.h"

namespace tvo::report {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using core::Error;
using core::Result;
using core::Status;

constexpr auto kTimeLimit = std::chrono::seconds(30);
constexpr int kMaxRedirects = 10;
constexpr std::size_t kDiscardChunk = 4096;

// One request of the chain.
struct Hop {
  CollectorUrl url;
  http::verb method;
  std::string referer;  // empty for the first request
};

// Beast writes the fields in the order they are set and adds none of its own as long as
// prepare_payload() is not called, so this is the request exactly as it goes on the wire.
http::request<http::string_body> buildRequest(const Hop& hop, std::string_view formBody) {
  http::request<http::string_body> request{hop.method, hop.url.target, 11};
  request.set(http::field::host, hop.url.authority);
  request.set(http::field::user_agent, "Tarvisto");
  request.set(http::field::content_type, "application/x-www-form-urlencoded");
  if (hop.method == http::verb::post) {
    request.set(http::field::content_length, std::to_string(formBody.size()));
    request.body() = formBody;
  }
  request.set(http::field::connection, "close");
  if (!hop.referer.empty()) request.set(http::field::referer, hop.referer);
  request.set(http::field::accept_encoding, "gzip");
  return request;
}

// Made per upload and dropped after it: it is needed once a day. OpenSSL's default verify paths
// honour SSL_CERT_FILE and SSL_CERT_DIR, read when this runs.
ssl::context makeTlsContext() {
  ssl::context context(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
  context.set_default_verify_paths();
  context.set_verify_mode(ssl::verify_peer);
  return context;
}

// The name is checked by OpenSSL's own chain verification, so a mismatch fails the handshake and
// the verify result says why. An address literal is matched against the certificate's IP entries
// and, as TLS requires, is not sent as SNI.
bool expectPeer(SSL* ssl, const std::string& host) {
  boost::system::error_code notAnAddress;
  asio::ip::make_address(host, notAnAddress);
  if (!notAnAddress) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set1_host(ssl, host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
}

std::string handshakeCause(SSL* ssl, const boost::system::error_code& ec) {
  std::string cause = ec.message();
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) cause += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
  return cause;
}

bool isInterim(unsigned status) { return status >= 100 && status < 200 && status != 101; }

std::string_view toStd(boost::beast::string_view text) { return {text.data(), text.size()}; }

// The state of one upload, read by the caller once the event loop has stopped, whether the chain
// ended or the time limit cut it short.
class Exchange {
 public:
  Exchange(ssl::context& tls, std::string_view formBody, CollectorUrl start)
      : tls_(tls), formBody_(formBody), start_(std::move(start)) {}

  asio::awaitable<void> run() {
    Hop hop{start_, http::verb::post, {}};
    for (int redirects = 0;; ++redirects) {
      current_ = hop.url.text();
      auto step = co_await send(hop);
      if (!step) {
        error_ = std::move(step).error();
        co_return;
      }
      if (!step->has_value()) {
        finished_ = true;
        co_return;
      }
      if (redirects == kMaxRedirects) {
        error_ = failure("stopped after " + std::to_string(kMaxRedirects) + " redirects");
        co_return;
      }
      hop = std::move(**step);
    }
  }

  Status outcome() const {
    if (error_) return *error_;
    // A body still arriving at the limit is abandoned without complaint.
    if (finished_ || finalHeadSeen_) return {};
    return failure(std::string(stage_) + ": no answer within the time limit of 30 s");
  }

 private:
  Error failure(std::string_view cause) const { return Error{"Post " + current_ + ": " + std::string(cause)}; }
  Error failure(const boost::system::error_code& ec) const {
    return failure(std::string(stage_) + ": " + ec.message());
  }

  // Sends one request on a connection of its own. Gives the next request when the answer is a
  // redirect to follow; otherwise reads the final body away and gives nothing.
  asio::awaitable<Result<std::optional<Hop>>> send(const Hop& hop) {
    auto executor = co_await asio::this_coro::executor;
    boost::system::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);

    stage_ = "resolve";
    tcp::resolver resolver(executor);
    auto endpoints = co_await resolver.async_resolve(hop.url.host, hop.url.port, token);
    if (ec) co_return failure(ec);

    ssl::stream<tcp::socket> stream(executor, tls_);
    if (!expectPeer(stream.native_handle(), hop.url.host)) co_return failure("cannot set up the TLS peer check");
    stage_ = "connect";
    co_await asio::async_connect(stream.next_layer(), endpoints, token);
    if (ec) co_return failure(ec);

    stage_ = "TLS handshake";
    co_await stream.async_handshake(ssl::stream_base::client, token);
    if (ec) co_return failure(stage_ + (": " + handshakeCause(stream.native_handle(), ec)));

    stage_ = "send request";
    auto request = buildRequest(hop, formBody_);
    co_await http::async_write(stream, request, token);
    if (ec) co_return failure(ec);

    stage_ = "read response head";
    boost::beast::flat_buffer buffer;
    std::optional<http::response_parser<http::buffer_body>> parser;
    do {
      parser.emplace();
      parser->body_limit(boost::none);
      co_await http::async_read_header(stream, buffer, *parser, token);
      if (ec) co_return failure(ec);
    } while (isInterim(parser->get().result_int()));

    unsigned status = parser->get().result_int();
    std::string_view location = toStd(parser->get()[http::field::location]);
    bool toGet = status == 301 || status == 302 || status == 303;
    bool same = status == 307 || status == 308;
    if (toGet && location.empty()) co_return failure(std::to_string(status) + " response without Location");
    if ((toGet || same) && !location.empty()) {
      auto next = resolveLocation(hop.url, location);
      if (!next)
        co_return failure("invalid Location \"" + printable(location) + "\": " + next.error().text);
      // Redirects never leave https, so the previous address may always go along as Referer.
      co_return std::optional<Hop>(Hop{std::move(*next), toGet ? http::verb::get : hop.method, current_});
    }

    finalHeadSeen_ = true;
    char scratch[kDiscardChunk];
    while (!parser->is_done()) {
      parser->get().body().data = scratch;
      parser->get().body().size = sizeof scratch;
      co_await http::async_read(stream, buffer, *parser, token);
      if (ec && ec != http::error::need_buffer) break;  // the body is not ours to judge
    }
    co_return std::optional<Hop>();
  }

  ssl::context& tls_;
  std::string_view formBody_;
  CollectorUrl start_;
  std::string current_;
  std::string stage_ = "resolve";
  std::optional<Error> error_;
  bool finalHeadSeen_ = false;
  bool finished_ = false;
};

}  // namespace

Status upload(std::string_view collectorUrl, std::string_view formBody) {
  auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  auto start = parseCollectorUrl(collectorUrl);
  if (!start) return Error{"Post " + printable(collectorUrl) + ": " + start.error().text};

  ssl::context tls = makeTlsContext();
  Exchange exchange(tls, formBody, std::move(*start));
  std::exception_ptr fault;
  // Declared last so that it goes first: destroying it ends an exchange that the time limit cut
  // short, closing its connection, while what the exchange refers to still exists.
  asio::io_context io;
  asio::co_spawn(io, exchange.run(), [&fault](std::exception_ptr thrown) { fault = thrown; });
  io.run_until(deadline);
  if (fault) std::rethrow_exception(fault);
  return exchange.outcome();
}

}  // namespace tvo::report
