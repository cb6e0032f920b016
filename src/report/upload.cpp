// Posts the report to the collector: the redirect loop, the 30 s deadline over the whole chain, the check.
// Boost 1.74's coroutine support uses std::exchange without including <utility> (GCC 12, C++20).
#include <utility>

#include "report/upload.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "report/collector_url.h"
#include "report/resolve.h"
#include "report/tls_client.h"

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
// Collectors behind frameworks and proxies send cookies and policy headers by the kilobyte; a
// head this large is still a fault rather than an answer.
constexpr std::uint32_t kHeadLimit = 1 << 20;

// Longer Locations are refused rather than followed: a request target beyond this is refused
// by the usual servers (and Beast's own request parser) anyway, and it keeps every later line
// and Referer short whatever a peer sends.
constexpr std::size_t kLocationLimit = 8192;
// The check's polite TLS close waits no longer than this for the peer's part of it.
constexpr auto kCloseLimit = std::chrono::seconds(1);

// One request of the chain.
struct Hop {
  CollectorUrl url;
  http::verb method;    // the upload's: POST, or GET after a 301, 302 or 303
  std::string referer;  // empty: none
};

// Sent from where the caller holds it: the report is never copied into the request.
using Request = http::request<http::span_body<const char>>;

// Beast writes the fields in the order they are set and adds none of its own as long as
// prepare_payload() is not called, so this is the request exactly as it goes on the wire. A
// check's HEAD has the headers of the request it stands for, but neither body nor length.
Request buildRequest(const Hop& hop, http::verb method, std::string_view formBody) {
  Request request{method, hop.url.target, 11};
  request.set(http::field::host, hop.url.authority);
  request.set(http::field::user_agent, "Tarvisto");
  request.set(http::field::content_type, "application/x-www-form-urlencoded");
  if (method == http::verb::post) {
    request.set(http::field::content_length, std::to_string(formBody.size()));
    request.body() = {formBody.data(), formBody.size()};
  }
  request.set(http::field::connection, "close");
  if (!hop.referer.empty()) request.set(http::field::referer, hop.referer);
  request.set(http::field::accept_encoding, "gzip");
  return request;
}

bool isInterim(unsigned status) { return status >= 100 && status < 200 && status != 101; }

std::string_view toStd(boost::beast::string_view text) { return {text.data(), text.size()}; }

std::string addressesOf(const std::vector<tcp::endpoint>& endpoints) {
  std::ostringstream text;
  for (std::size_t i = 0; i < endpoints.size(); ++i) text << (i == 0 ? "" : ", ") << endpoints[i].address();
  return text.str();
}

std::string endpointText(const tcp::endpoint& endpoint) {
  std::ostringstream text;
  text << endpoint;
  return text.str();
}

// One upload or check: the chain of requests, read by complete() once the event loop has stopped,
// whether the chain ended or the time limit cut it short.
class Exchange {
 public:
  // With check, this is a check: every request is a HEAD, and each step is told.
  Exchange(std::string_view formBody, CollectorUrl start, CheckSteps* check)
      : formBody_(formBody), start_(std::move(start)), current_(start_.text()), check_(check) {}

  // Every exception of the exchange, the TLS library's set-up included, ends here as an error.
  Status complete() try {
    const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    stage_ = "TLS set-up";
    ssl::context tls = makeTlsContext();
    tls_ = &tls;
    std::exception_ptr fault;
    // Declared after what the exchange refers to, so that it goes first: destroying it ends an
    // exchange that the time limit cut short, closing its connection.
    asio::io_context io;
    asio::co_spawn(io, run(), [&fault](std::exception_ptr thrown) { fault = thrown; });
    io.run_until(deadline);
    if (fault) std::rethrow_exception(fault);
    return outcome();
  } catch (const std::exception& fault) {
    return failure(stage_ + ": " + fault.what());
  }

 private:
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
    return failure(stage_ + ": no answer within the time limit of 30 s");
  }

  // The address in it may come from a peer's Location, so it is quoted cut.
  Error failure(std::string_view cause) const {
    return Error{(check_ != nullptr ? "collector " : "Post ") + printableCut(current_) + ": " + std::string(cause)};
  }
  Error failure(const boost::system::error_code& ec) const { return failure(stage_ + ": " + ec.message()); }

  void report(const std::string& line) const {
    if (check_ != nullptr) check_->passed(line);
  }

  // The upload connects to the first address that takes the connection; the check goes the
  // same way and tells each address it tried.
  asio::awaitable<Result<tcp::endpoint>> connect(tcp::socket& socket, const std::vector<tcp::endpoint>& endpoints) {
    boost::system::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    if (check_ == nullptr) {
      const tcp::endpoint peer = co_await asio::async_connect(socket, endpoints, token);
      if (ec) co_return failure(ec);
      co_return peer;
    }
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
      if (socket.is_open()) socket.close();
      co_await socket.async_connect(endpoints[i], token);
      if (!ec) {
        report("connect " + endpointText(endpoints[i]) + ": connected");
        co_return endpoints[i];
      }
      if (i + 1 == endpoints.size()) break;
      report("connect " + endpointText(endpoints[i]) + ": " + ec.message() + "; the next address is tried");
    }
    co_return failure(stage_ + " " + endpointText(endpoints.back()) + ": " + ec.message());
  }

  // Sends one request on a connection of its own. Gives the next request when the answer is a
  // redirect to follow; otherwise reads the final body away and gives nothing.
  asio::awaitable<Result<std::optional<Hop>>> send(const Hop& hop) {
    auto executor = co_await asio::this_coro::executor;
    boost::system::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);

    stage_ = "resolve";
    auto endpoints = co_await resolveTcp(hop.url.host, hop.url.port);
    if (!endpoints) co_return failure(stage_ + ": " + endpoints.error().text);
    report("resolve " + hop.url.host + ": " + addressesOf(*endpoints));
    stage_ = "connect";
    tcp::socket socket(executor);
    auto peer = co_await connect(socket, *endpoints);
    if (!peer) co_return std::move(peer).error();
    if (!hop.url.tls) co_return co_await talk(socket, hop);

    ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
    if (core::Status expected = expectPeer(stream.native_handle(), hop.url.host); !expected)
      co_return failure(expected.error().text);
    stage_ = "TLS handshake";
    co_await stream.async_handshake(ssl::stream_base::client, token);
    if (ec) co_return failure(stage_ + (": " + handshakeCause(stream.native_handle(), ec)) + checkDetails(stream, ec));
    if (check_ == nullptr) co_return co_await talk(stream, hop);

    report("TLS handshake: " + describeProtocol(stream.native_handle()) + ", certificate verified for " +
           hop.url.host);
    report("certificate: " + describeCertificate(stream.native_handle()));
    auto next = co_await talk(stream, hop);
    co_await closeWithin(stream);
    co_return next;
  }

  // What a check adds to a failed handshake: the certificate offered and, for a refusal over the
  // protocol version, what the agent offers.
  std::string checkDetails(ssl::stream<tcp::socket>& stream, const boost::system::error_code& ec) const {
    if (check_ == nullptr) return {};
    std::string details = "; the collector's certificate: " + describeCertificate(stream.native_handle());
    if (const std::string hint = protocolHint(ec); !hint.empty()) details += "; " + hint;
    return details;
  }

  // The polite close reads the peer's close_notify (or its closing); a peer that sends neither
  // is not waited for beyond the limit.
  asio::awaitable<void> closeWithin(ssl::stream<tcp::socket>& stream) {
    asio::steady_timer limit(stream.get_executor(), kCloseLimit);
    limit.async_wait([&stream](const boost::system::error_code& ec) {
      boost::system::error_code ignored;
      if (!ec) stream.lowest_layer().close(ignored);
    });
    boost::system::error_code ec;
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
    limit.cancel();
  }

  // The request and its answer on a connection that is ready, plain or TLS.
  template <class Stream>
  asio::awaitable<Result<std::optional<Hop>>> talk(Stream& stream, const Hop& hop) {
    boost::system::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    stage_ = "send request";
    const http::verb method = check_ != nullptr ? http::verb::head : hop.method;
    auto request = buildRequest(hop, method, formBody_);
    co_await http::async_write(stream, request, token);
    if (ec) co_return failure(ec);

    stage_ = "read response head";
    boost::beast::flat_buffer buffer;
    std::optional<http::response_parser<http::buffer_body>> parser;
    do {
      parser.emplace();
      parser->header_limit(kHeadLimit);
      // The body is dropped chunk by chunk, so its size costs nothing. (Boost 1.74 compares the
      // length against an unset limit as if it were exceeded, hence the largest value, not none.)
      parser->body_limit(std::numeric_limits<std::uint64_t>::max());
      // The answer to a HEAD has no body, whatever its length says.
      parser->skip(method == http::verb::head);
      co_await http::async_read_header(stream, buffer, *parser, token);
      if (ec) co_return failure(ec);
    } while (isInterim(parser->get().result_int()));

    unsigned status = parser->get().result_int();
    report(http::to_string(method).to_string() + " " + printableCut(current_) + ": HTTP/1." +
           std::to_string(parser->get().version() % 10) + " " + std::to_string(status) + " " +
           printableCut(toStd(parser->get().reason())));
    std::string_view location = toStd(parser->get()[http::field::location]);
    bool toGet = status == 301 || status == 302 || status == 303;
    bool same = status == 307 || status == 308;
    if (toGet && location.empty()) co_return failure(std::to_string(status) + " response without Location");
    if ((toGet || same) && !location.empty()) {
      if (location.size() > kLocationLimit)
        co_return failure("Location \"" + printableCut(location) + "\" refused: longer than " +
                          std::to_string(kLocationLimit) + " bytes");
      auto next = resolveLocation(hop.url, location);
      if (!next)
        co_return failure("invalid Location \"" + printableCut(location) + "\": " + next.error().text);
      http::verb nextMethod = toGet ? http::verb::get : hop.method;
      // A GET carries nothing of the report, so it may go in the clear; the form body may not.
      if (!next->tls && nextMethod == http::verb::post)
        co_return failure(std::to_string(status) + " redirect to " + printableCut(next->text()) +
                          " refused: it would send the report unencrypted");
      // The address of an https page is not told to an http one.
      std::string referer = hop.url.tls && !next->tls ? std::string() : current_;
      co_return std::optional<Hop>(Hop{std::move(*next), nextMethod, std::move(referer)});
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

  ssl::context* tls_ = nullptr;
  std::string_view formBody_;
  CollectorUrl start_;
  std::string current_;
  CheckSteps* check_;
  std::string stage_ = "resolve";
  std::optional<Error> error_;
  bool finalHeadSeen_ = false;
  bool finished_ = false;
};

Status exchange(std::string_view collectorUrl, std::string_view formBody, CheckSteps* check) {
  auto start = parseCollectorUrl(collectorUrl);
  if (!start)
    return Error{(check != nullptr ? "collector " : "Post ") + printableCut(collectorUrl) + ": " + start.error().text};
  return Exchange(formBody, std::move(*start), check).complete();
}

}  // namespace

Status upload(std::string_view collectorUrl, std::string_view formBody) {
  return exchange(collectorUrl, formBody, nullptr);
}

void checkCollector(std::string_view collectorUrl, CheckSteps& steps) {
  if (Status reached = exchange(collectorUrl, {}, &steps); !reached) steps.failed(reached.error().text);
}

}  // namespace tvo::report
