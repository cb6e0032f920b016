// The upload and the check, each one sequence of steps over shared ones; the redirect chain under one 30 s deadline.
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
#include <functional>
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

// Where an exchange stands, for the line that tells how it ended: the request under way and the
// stage it is at. Each sequence below names a stage as it begins it, so that the time limit,
// which may cut any of them, names the one it cut.
struct Progress {
  std::string_view subject;  // "Post " for the upload, "collector " for the check
  std::string url;
  std::string_view stage = {};
  bool finalHeadSeen = false;

  // The address may come from a peer's Location, so it is quoted cut.
  Error failed(std::string_view cause) const {
    return Error{std::string(subject) + printableCut(url) + ": " + std::string(cause)};
  }
  Error failedInStage(std::string_view cause) const { return failed(std::string(stage) + ": " + std::string(cause)); }
};

// The answer being read: its head parser and buffer, kept for the body that follows the head.
struct Response {
  boost::beast::flat_buffer buffer;
  std::optional<http::response_parser<http::buffer_body>> parser;

  unsigned status() const { return parser->get().result_int(); }
};

asio::awaitable<Result<std::vector<tcp::endpoint>>> resolve(Progress& at, const Hop& hop) {
  at.stage = "resolve";
  auto endpoints = co_await resolveTcp(hop.url.host, hop.url.port);
  if (!endpoints) co_return at.failedInStage(endpoints.error().text);
  co_return std::move(endpoints);
}

template <class Stream>
asio::awaitable<boost::system::error_code> writeRequest(Stream& stream, const Request& request) {
  boost::system::error_code ec;
  co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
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

// Writes the request and reads the head of its final answer.
template <class Stream>
asio::awaitable<Status> ask(Progress& at, Stream& stream, const Request& request, Response& response) {
  at.stage = "send request";
  if (auto ec = co_await writeRequest(stream, request)) co_return at.failedInStage(errorReason(ec));
  at.stage = "read response head";
  if (auto ec = co_await readHead(stream, request.method(), response)) co_return at.failedInStage(errorReason(ec));
  co_return Status();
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

// After the head: the next request when the answer is a redirect to follow; otherwise the body is
// read away and there is nothing.
template <class Stream>
asio::awaitable<HopResult> followOrDrain(Progress& at, Stream& stream, const Hop& hop, Response& response) {
  auto next = redirectPolicy(hop, at.url, response.status(), toStd(response.parser->get()[http::field::location]));
  if (!next) co_return at.failed(next.error().text);
  if (next->has_value()) co_return next;
  at.finalHeadSeen = true;
  co_await drainBody(stream, response);
  co_return next;
}

asio::awaitable<boost::system::error_code> handshake(ssl::stream<tcp::socket>& stream) {
  boost::system::error_code ec;
  co_await stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

// One request of a chain, on a connection of its own.
using HopStep = std::function<asio::awaitable<HopResult>(Progress& at, const Hop& hop)>;

// The upload's request: sent with the form body to the first address that takes the connection.
class UploadHop {
 public:
  UploadHop(ssl::context& tls, std::string_view formBody) : tls_(tls), formBody_(formBody) {}

  asio::awaitable<HopResult> operator()(Progress& at, const Hop& hop) {
    auto endpoints = co_await resolve(at, hop);
    if (!endpoints) co_return std::move(endpoints).error();
    at.stage = "connect";
    tcp::socket socket(co_await asio::this_coro::executor);
    if (auto ec = co_await connectFirst(socket, *endpoints)) co_return at.failedInStage(ec.message());
    if (!hop.url.tls) co_return co_await send(at, socket, hop);
    ssl::stream<tcp::socket> stream(std::move(socket), tls_);
    if (Status expected = expectPeer(stream.native_handle(), hop.url.host); !expected)
      co_return at.failed(expected.error().text);
    at.stage = "TLS handshake";
    if (auto ec = co_await handshake(stream)) co_return at.failedInStage(handshakeCause(stream.native_handle(), ec));
    co_return co_await send(at, stream, hop);
  }

 private:
  template <class Stream>
  asio::awaitable<HopResult> send(Progress& at, Stream& stream, const Hop& hop) {
    const Request request = buildRequest(hop, hop.method, formBody_);
    Response response;
    if (Status asked = co_await ask(at, stream, request, response); !asked) co_return asked.error();
    co_return co_await followOrDrain(at, stream, hop, response);
  }

  static asio::awaitable<boost::system::error_code> connectFirst(tcp::socket& socket,
                                                                 const std::vector<tcp::endpoint>& endpoints) {
    boost::system::error_code ec;
    co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  ssl::context& tls_;
  std::string_view formBody_;
};

// The check's request, a HEAD: each address is tried and told, and so is each step that passed.
class CheckHop {
 public:
  CheckHop(ssl::context& tls, CheckSteps& steps, int& headsSent) : tls_(tls), steps_(steps), headsSent_(headsSent) {}

  asio::awaitable<HopResult> operator()(Progress& at, const Hop& hop) {
    auto endpoints = co_await resolve(at, hop);
    if (!endpoints) co_return std::move(endpoints).error();
    steps_.passed("resolve " + hop.url.host + ": " + addressesOf(*endpoints));
    at.stage = "connect";
    tcp::socket socket(co_await asio::this_coro::executor);
    if (Status connected = co_await connectEach(at, socket, *endpoints); !connected) co_return connected.error();
    if (!hop.url.tls) co_return co_await head(at, socket, hop);
    ssl::stream<tcp::socket> stream(std::move(socket), tls_);
    if (Status expected = expectPeer(stream.native_handle(), hop.url.host); !expected)
      co_return at.failed(expected.error().text);
    at.stage = "TLS handshake";
    if (auto ec = co_await handshake(stream))
      co_return at.failedInStage(handshakeCause(stream.native_handle(), ec) + handshakeDetails(stream, ec));
    steps_.passed("TLS handshake: " + describeProtocol(stream.native_handle()) + ", certificate verified for " +
                  hop.url.host);
    steps_.passed("certificate: " + describeCertificate(stream.native_handle()));
    auto next = co_await head(at, stream, hop);
    co_await closeWithin(stream);
    co_return next;
  }

 private:
  asio::awaitable<Status> connectEach(Progress& at, tcp::socket& socket, const std::vector<tcp::endpoint>& endpoints) {
    boost::system::error_code ec;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
      if (socket.is_open()) socket.close();
      co_await socket.async_connect(endpoints[i], asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) {
        steps_.passed("connect " + endpointText(endpoints[i]) + ": connected");
        co_return Status();
      }
      if (i + 1 == endpoints.size()) break;
      steps_.passed("connect " + endpointText(endpoints[i]) + ": " + ec.message() + "; the next address is tried");
    }
    co_return at.failed(std::string(at.stage) + " " + endpointText(endpoints.back()) + ": " + ec.message());
  }

  template <class Stream>
  asio::awaitable<HopResult> head(Progress& at, Stream& stream, const Hop& hop) {
    const Request request = buildRequest(hop, http::verb::head, {});
    Response response;
    ++headsSent_;
    if (Status asked = co_await ask(at, stream, request, response); !asked) co_return asked.error();
    const auto& answer = response.parser->get();
    steps_.passed("HEAD " + printableCut(at.url) + ": HTTP/1." + std::to_string(answer.version() % 10) + " " +
                  std::to_string(answer.result_int()) + " " + printableCut(toStd(answer.reason())));
    auto next = co_await followOrDrain(at, stream, hop, response);
    if (next && next->has_value()) tellLostBody(at, hop, **next, response.status());
    co_return next;
  }

  // The upload would follow this redirect too, but as a GET without body: the chain goes on,
  // and the check fails, since the collector would never receive the report.
  void tellLostBody(const Progress& at, const Hop& hop, const Hop& next, unsigned status) {
    if (hop.method != http::verb::post || next.method == http::verb::post) return;
    steps_.failed(std::string(at.subject) + printableCut(at.url) + ": the " + std::to_string(status) + " redirect to " +
                  printableCut(next.url.text()) +
                  " turns the daily POST into a GET without body; the report would not arrive");
  }

  // What a failed handshake adds: the certificate offered and, for a refusal over the protocol
  // version, what the agent offers.
  static std::string handshakeDetails(ssl::stream<tcp::socket>& stream, const boost::system::error_code& ec) {
    std::string details = "; the collector's certificate: " + describeCertificate(stream.native_handle());
    if (const std::string hint = protocolHint(ec); !hint.empty()) details += "; " + hint;
    return details;
  }

  // The polite close reads the peer's close_notify (or its closing); a peer that sends neither
  // is not waited for beyond the limit.
  static asio::awaitable<void> closeWithin(ssl::stream<tcp::socket>& stream) {
    asio::steady_timer limit(stream.get_executor(), kCloseLimit);
    limit.async_wait([&stream](const boost::system::error_code& ec) {
      boost::system::error_code ignored;
      if (!ec) stream.lowest_layer().close(ignored);
    });
    boost::system::error_code ec;
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
    limit.cancel();
  }

  ssl::context& tls_;
  CheckSteps& steps_;
  int& headsSent_;
};

// Follows the chain of requests from the first until an answer is final; ended tells how it
// ended, unless the time limit cuts it short first.
asio::awaitable<void> followChain(Progress& at, Hop hop, HopStep step, std::optional<Status>& ended) {
  for (int redirects = 0;; ++redirects) {
    at.url = hop.url.text();
    auto next = co_await step(at, hop);
    if (!next) {
      ended = std::move(next).error();
      co_return;
    }
    if (!next->has_value()) {
      ended = Status();
      co_return;
    }
    if (redirects == kMaxRedirects) {
      ended = at.failed("stopped after " + std::to_string(kMaxRedirects) + " redirects");
      co_return;
    }
    hop = std::move(**next);
  }
}

// Makes the hop of an upload or a check, once the TLS context it connects with is set up.
using MakeHop = std::function<HopStep(ssl::context& tls)>;

// Runs an upload or a check to its end or the time limit; subject opens its error line. Every
// exception of the exchange, the TLS library's set-up included, ends here as an error.
Status exchange(std::string_view collectorUrl, std::string_view subject, const MakeHop& makeHop) {
  Progress at{.subject = subject, .url = std::string(collectorUrl)};
  auto start = parseCollectorUrl(collectorUrl);
  if (!start) return at.failed(start.error().text);
  at.url = start->text();
  try {
    const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    at.stage = "TLS set-up";
    ssl::context tls = makeTlsContext();
    std::optional<Status> ended;
    std::exception_ptr fault;
    // Declared after what the exchange refers to, so that it goes first: destroying it ends an
    // exchange that the time limit cut short, closing its connection.
    asio::io_context io;
    asio::co_spawn(io, followChain(at, Hop{std::move(*start), http::verb::post, {}}, makeHop(tls), ended),
                   [&fault](std::exception_ptr thrown) { fault = thrown; });
    io.run_until(deadline);
    if (fault) std::rethrow_exception(fault);
    if (ended) return *ended;
    // A body still arriving at the limit is abandoned without complaint.
    if (at.finalHeadSeen) return {};
    return at.failedInStage("no answer within the time limit of 30 s");
  } catch (const std::exception& fault) {
    return at.failedInStage(faultReason(fault));
  }
}

}  // namespace

Status upload(std::string_view collectorUrl, std::string_view formBody) {
  return exchange(collectorUrl, "Post ", [formBody](ssl::context& tls) { return HopStep(UploadHop(tls, formBody)); });
}

int checkCollector(std::string_view collectorUrl, CheckSteps& steps) {
  int headsSent = 0;
  const Status reached = exchange(collectorUrl, "collector ", [&steps, &headsSent](ssl::context& tls) {
    return HopStep(CheckHop(tls, steps, headsSent));
  });
  if (!reached) steps.failed(reached.error().text);
  return headsSent;
}

}  // namespace tvo::report
