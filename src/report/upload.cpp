// The upload and the check as one chain of hops, each one coroutine, under one 30 s deadline.
#include "report/upload.h"

#include <boost/asio/co_spawn.hpp>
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

#include "core/quote.h"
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
using core::printableCut;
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

// The next request when an answer is a redirect to follow, nothing once the final answer has been read.
using HopResult = Result<std::optional<Hop>>;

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

// An upload or a check under way. The check sends HEAD in place of each request and tells every
// stage that passed to its steps; the upload has none and tells nothing. Each hop names a stage
// as it begins it, so that the time limit, which may cut any of them, names the one it cut.
struct Exchange {
  std::string_view formBody;  // the upload's; the check sends none
  CheckSteps* check;          // the check's account of its steps; none for the upload
  std::string url = {};       // the request under way
  std::string_view stage = {};
  bool finalHeadSeen = false;
  int requestsSent = 0;

  // The error lines of the check must not begin with "Post": nothing is posted.
  std::string_view subject() const { return check ? "collector " : "Post "; }

  // The address may come from a peer's Location, so it is quoted cut.
  Error failed(std::string_view cause) const {
    return Error{std::string(subject()) + printableCut(url) + ": " + std::string(cause)};
  }
  Error failedInStage(std::string_view cause) const { return failed(std::string(stage) + ": " + std::string(cause)); }

  // The line is made only for the check, which is the only one to read it.
  template <class MakeLine>
  void tell(const MakeLine& line) {
    if (check) check->passed(line());
  }
};

// The answer being read: its head parser and buffer, kept for the body that follows the head.
struct Response {
  boost::beast::flat_buffer buffer;
  std::optional<http::response_parser<http::buffer_body>> parser;

  unsigned status() const { return parser->get().result_int(); }
};

// Tries each address in turn until one takes the connection. The check tells every attempt, so
// its error names the address that failed last, as the lines before it named the others.
asio::awaitable<Status> connect(Exchange& exchange, tcp::socket& socket, const std::vector<tcp::endpoint>& endpoints) {
  exchange.stage = "connect";
  boost::system::error_code ec;
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    if (socket.is_open()) socket.close();
    co_await socket.async_connect(endpoints[i], asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
      exchange.tell([&] { return "connect " + endpointText(endpoints[i]) + ": connected"; });
      co_return Status();
    }
    if (i + 1 < endpoints.size())
      exchange.tell([&] {
        return "connect " + endpointText(endpoints[i]) + ": " + ec.message() + "; the next address is tried";
      });
  }
  const std::string where = exchange.check ? " " + endpointText(endpoints.back()) : std::string();
  co_return exchange.failed(std::string(exchange.stage) + where + ": " + ec.message());
}

// What a failed handshake adds for the check: the certificate offered and, for a refusal over
// the protocol version, what the agent offers.
std::string handshakeDetails(SSL* ssl, const boost::system::error_code& ec) {
  std::string details = "; the collector's certificate: " + describeCertificate(ssl);
  if (const std::string hint = protocolHint(ec); !hint.empty()) details += "; " + hint;
  return details;
}

asio::awaitable<Status> handshake(Exchange& exchange, ssl::stream<tcp::socket>& stream, const std::string& host) {
  SSL* ssl = stream.native_handle();
  if (Status expected = expectPeer(ssl, host); !expected) co_return exchange.failed(expected.error().text);
  exchange.stage = "TLS handshake";
  boost::system::error_code ec;
  co_await stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return exchange.failedInStage(handshakeCause(ssl, ec) + (exchange.check ? handshakeDetails(ssl, ec) : ""));
  exchange.tell([&] { return "TLS handshake: " + describeProtocol(ssl) + ", certificate verified for " + host; });
  exchange.tell([&] { return "certificate: " + describeCertificate(ssl); });
  co_return Status();
}

// Reads answers up to the head of the final one; interim (1xx) answers are passed over.
template <class Stream>
asio::awaitable<boost::system::error_code> readHead(Stream& stream, http::verb method, Response& response) {
  boost::system::error_code ec;
  do {
    auto& parser = response.parser.emplace();
    parser.header_limit(kHeadLimit);
    // The body is dropped chunk by chunk, so its size costs nothing. (Boost 1.74 compares the
    // length against an unset limit as if it were exceeded, hence the largest value, not none.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // The answer to a HEAD has no body, whatever its length says.
    parser.skip(method == http::verb::head);
    co_await http::async_read_header(stream, response.buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
  } while (isInterim(response.status()));
  co_return ec;
}

// The request that follows a redirect answer, or nothing when the answer is final. An error's
// text is the cause alone.
HopResult redirectPolicy(const Hop& hop, std::string_view current, unsigned status, std::string_view location) {
  bool toGet = status == 301 || status == 302 || status == 303;
  bool same = status == 307 || status == 308;
  if (toGet && location.empty()) return Error{std::to_string(status) + " response without Location"};
  if (!(toGet || same) || location.empty()) return std::optional<Hop>();
  if (location.size() > kLocationLimit)
    return Error{"Location \"" + printableCut(location) + "\" refused: longer than " + std::to_string(kLocationLimit) +
                 " bytes"};
  auto next = resolveLocation(hop.url, location);
  if (!next) return Error{"invalid Location \"" + printableCut(location) + "\": " + next.error().text};
  http::verb nextMethod = toGet ? http::verb::get : hop.method;
  // A GET carries nothing of the report, so it may go in the clear; the form body may not.
  if (!next->tls && nextMethod == http::verb::post)
    return Error{std::to_string(status) + " redirect to " + printableCut(next->text()) +
                 " refused: it would send the report unencrypted"};
  // The address of an https page is not told to an http one.
  std::string referer = hop.url.tls && !next->tls ? std::string() : std::string(current);
  return std::optional<Hop>(Hop{std::move(*next), nextMethod, std::move(referer)});
}

// Reads the final answer's body away; the body is not ours to judge, so a failure ends it quietly.
template <class Stream>
asio::awaitable<void> drainBody(Stream& stream, Response& response) {
  boost::system::error_code ec;
  char scratch[kDiscardChunk];
  while (!response.parser->is_done()) {
    response.parser->get().body().data = scratch;
    response.parser->get().body().size = sizeof scratch;
    co_await http::async_read(stream, response.buffer, *response.parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec && ec != http::error::need_buffer) break;
  }
}

// The check goes on along a redirect the upload would follow as a GET without body, but fails,
// since the collector would never receive the report.
void tellLostBody(const Exchange& exchange, const Hop& hop, const Hop& next, unsigned status) {
  if (hop.method != http::verb::post || next.method == http::verb::post) return;
  exchange.check->failed(std::string(exchange.subject()) + printableCut(exchange.url) + ": the " +
                         std::to_string(status) + " redirect to " + printableCut(next.url.text()) +
                         " turns the daily POST into a GET without body; the report would not arrive");
}

// Sends the hop's request on an open connection and reads the head of its final answer; then the
// redirect to follow, or the body read away.
template <class Stream>
asio::awaitable<HopResult> ask(Exchange& exchange, Stream& stream, const Hop& hop) {
  const Request request = buildRequest(hop, exchange.check ? http::verb::head : hop.method, exchange.formBody);
  Response response;
  ++exchange.requestsSent;
  boost::system::error_code ec;
  exchange.stage = "send request";
  co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return exchange.failedInStage(errorReason(ec));
  exchange.stage = "read response head";
  if ((ec = co_await readHead(stream, request.method(), response))) co_return exchange.failedInStage(errorReason(ec));
  const auto& answer = response.parser->get();
  exchange.tell([&] {
    return "HEAD " + printableCut(exchange.url) + ": HTTP/1." + std::to_string(answer.version() % 10) + " " +
           std::to_string(answer.result_int()) + " " + printableCut(toStd(answer.reason()));
  });
  auto next = redirectPolicy(hop, exchange.url, response.status(), toStd(answer[http::field::location]));
  if (!next) co_return exchange.failed(next.error().text);
  if (next->has_value()) {
    if (exchange.check) tellLostBody(exchange, hop, **next, response.status());
    co_return next;
  }
  exchange.finalHeadSeen = true;
  co_await drainBody(stream, response);
  co_return next;
}

// The check's polite close reads the peer's close_notify (or its closing); a peer that sends
// neither is not waited for beyond the limit.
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

// One request of the chain on a connection of its own: resolve, connect, TLS for https, request.
asio::awaitable<HopResult> runHop(Exchange& exchange, ssl::context& tls, const Hop& hop) {
  exchange.stage = "resolve";
  auto endpoints = co_await resolveTcp(hop.url.host, hop.url.port);
  if (!endpoints) co_return exchange.failedInStage(endpoints.error().text);
  exchange.tell([&] { return "resolve " + hop.url.host + ": " + addressesOf(*endpoints); });
  tcp::socket socket(co_await asio::this_coro::executor);
  if (Status connected = co_await connect(exchange, socket, *endpoints); !connected) co_return connected.error();
  if (!hop.url.tls) co_return co_await ask(exchange, socket, hop);
  ssl::stream<tcp::socket> stream(std::move(socket), tls);
  if (Status secured = co_await handshake(exchange, stream, hop.url.host); !secured) co_return secured.error();
  auto next = co_await ask(exchange, stream, hop);
  if (exchange.check) co_await closeWithin(stream);
  co_return next;
}

// Follows the chain of requests from the first until an answer is final.
asio::awaitable<Status> followChain(Exchange& exchange, ssl::context& tls, Hop hop) {
  for (int redirects = 0;; ++redirects) {
    exchange.url = hop.url.text();
    auto next = co_await runHop(exchange, tls, hop);
    if (!next) co_return std::move(next).error();
    if (!next->has_value()) co_return Status();
    if (redirects == kMaxRedirects)
      co_return exchange.failed("stopped after " + std::to_string(kMaxRedirects) + " redirects");
    hop = std::move(**next);
  }
}

// Runs the chain to its end or the deadline; nothing when the deadline cut it short. A chain cut
// short ends with the event loop that holds it, at the end of the block below: destroying the loop
// destroys the coroutine and so closes its connection. A lookup still running on its own thread
// is left to finish alone (resolve.h).
std::optional<Status> runUntil(std::chrono::steady_clock::time_point deadline, asio::awaitable<Status> chain) {
  std::optional<Status> ended;
  std::exception_ptr fault;
  {
    asio::io_context io;
    asio::co_spawn(io, std::move(chain), [&ended, &fault](std::exception_ptr thrown, Status status) {
      if (thrown) {
        fault = thrown;
      } else {
        ended = std::move(status);
      }
    });
    io.run_until(deadline);
  }
  if (fault) std::rethrow_exception(fault);
  return ended;
}

// Runs an upload or a check (check set) to its end or the time limit. Every exception of the
// exchange, the TLS library's set-up included, ends here as an error.
Status runExchange(Exchange& exchange, std::string_view collectorUrl) {
  exchange.url = collectorUrl;
  auto start = parseCollectorUrl(collectorUrl);
  if (!start) return exchange.failed(start.error().text);
  exchange.url = start->text();
  try {
    const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    exchange.stage = "TLS set-up";
    ssl::context tls = makeTlsContext();
    const std::optional<Status> ended =
        runUntil(deadline, followChain(exchange, tls, Hop{std::move(*start), http::verb::post, {}}));
    if (ended) return *ended;
    // A body still arriving at the limit is abandoned without complaint.
    if (exchange.finalHeadSeen) return {};
    return exchange.failedInStage("no answer within the time limit of 30 s");
  } catch (const std::exception& fault) {
    return exchange.failedInStage(faultReason(fault));
  }
}

}  // namespace

Status upload(std::string_view collectorUrl, std::string_view formBody) {
  Exchange exchange{.formBody = formBody, .check = nullptr};
  return runExchange(exchange, collectorUrl);
}

int checkCollector(std::string_view collectorUrl, CheckSteps& steps) {
  Exchange exchange{.formBody = {}, .check = &steps};
  if (const Status reached = runExchange(exchange, collectorUrl); !reached) steps.failed(reached.error().text);
  return exchange.requestsSent;
}

}  // namespace tvo::report
