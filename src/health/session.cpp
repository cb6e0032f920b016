// One health connection's state machine: reads a request, answers, then keeps the connection or closes it.
#include "health/session.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <ctime>

#include "core/clock.h"
#include "health/health_check_server.h"

namespace tvo::health {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// After our close, at most this much of what the client still sends is read and dropped.
constexpr std::uint64_t kLingerBytes = 256 * 1024;

}  // namespace

Session::Session(HealthCheckServer& server, tcp::socket socket)
    : server_(server),
      socket_(std::move(socket)),
      buffer_(kBufferLimit, std::pmr::polymorphic_allocator<char>(&server.clientMemory_)),
      normalizer_(server.limits_.head, &server.clientMemory_),
      owned_(&server.clientMemory_) {}

void Session::start(List& list) {
  list_ = &list;
  error_code ignored;
  socket_.non_blocking(true, ignored);
  socket_.set_option(tcp::no_delay(true), ignored);
  // The request clock runs from the accept: a client that connects and says nothing is
  // dropped as soon as one that trickles.
  deadline_ = Clock::now() + server_.limits_.requestTime;
  receiving_ = true;
  newRequest();
  serve();
}

void Session::close() {
  closed_ = true;
  error_code ignored;
  socket_.close(ignored);
  moveTo(server_.closing_);
}

void Session::moveTo(List& list) {
  list.splice(list.end(), *list_, list_->iterator_to(*this));
  list_ = &list;
}

// Ends the session; nothing of it may be touched afterwards.
void Session::destroy() {
  list_->erase(list_->iterator_to(*this));
  server_.dispose(*this);
}

void Session::newRequest() {
  normalizer_.reset();
  // The parser gets the normalised head, which a bare LF per line can make longer than the raw.
  head_.emplace(static_cast<std::uint32_t>(2 * server_.limits_.head.head), server_.limits_.bodyLimit,
                &server_.clientMemory_);
}

// Parses what the buffer holds and answers complete requests, for as long as answers go out
// at once; returns once an operation is pending or the session has ended.
void Session::serve() {
  for (;;) {
    if (buffer_.size() == 0) return readMore();
    error_code ec;
    if (normalizer_.state() == HeadNormalizer::State::Reading) {
      // The head goes to the parser only whole and normalised; the body as it comes.
      buffer_.consume(
          normalizer_.put(std::string_view(static_cast<const char*>(buffer_.data().data()), buffer_.size())));
      if (normalizer_.state() == HeadNormalizer::State::Refused) {
        return reject(normalizer_.refusal());
      }
      if (normalizer_.state() == HeadNormalizer::State::Reading) return readRequest();
      std::string_view head = normalizer_.head();
      head_->put(asio::buffer(head.data(), head.size()), ec);
      // A whole head that leaves the parser wanting more is no head it accepts.
      if (!ec && !head_->is_header_done()) ec = http::error::bad_line_ending;
    } else {
      buffer_.consume(head_->put(buffer_.data(), ec));
      if (ec == http::error::need_more) return readMore();
    }
    if (ec) return refuse(ec);
    if (head_->is_done()) {
      if (!answer(!head_->keep_alive())) return;
    }
  }
}

// Everything received has been parsed and the request is not complete yet.
void Session::readMore() {
  // A client waiting for "100 Continue" before it sends the body would wait in vain: answer now
  // and close instead. One that sent the body with the head has had it read, and keeps its
  // connection.
  if (head_->is_header_done() && head_->expectsContinue()) return (void)answer(true);
  readRequest();
}

// The request cannot be answered as it stands, or its body not read: the connection ends.
void Session::refuse(const error_code& ec) {
  // The fields have all been read when the body is found too long (Beast checks the length
  // before it hands over the head) or when the head has been refused as a whole.
  std::string_view refusal = ec == http::error::body_limit || head_->is_header_done() ? head_->refusal() : "";
  if (!refusal.empty()) return reject(refusal);
  // The answer never depends on the body: a body past the limit is answered, then closed.
  if (ec == http::error::body_limit) return (void)answer(true);
  reject("400 Bad Request");
}

void Session::readRequest() {
  std::size_t room = buffer_.max_size() - buffer_.size();
  // Only a chunk line can fill the buffer: the head is taken out of it as it comes.
  if (room == 0) return reject("400 Bad Request");
  // Fill what the buffer has before growing it: a trickling client must not move its request
  // out of the pool block.
  std::size_t free = buffer_.capacity() - buffer_.size();
  socket_.async_read_some(buffer_.prepare(std::min(room, free > 0 ? free : kReadChunk)),
                          Callback<&Session::onRead>{this});
}

void Session::onRead(const error_code& ec, std::size_t size) {
  if (closed_) return destroy();
  if (lingering_) {
    lingered_ += size;
    if (ec || lingered_ > kLingerBytes) return destroy();
    return lingerRead();
  }
  // End of stream or an error: there is no one left to answer.
  if (ec) return destroy();
  buffer_.commit(size);
  if (!receiving_) {
    receiving_ = true;
    deadline_ = Clock::now() + server_.limits_.requestTime;
  }
  serve();
}

// Sends the answer to the parsed request; true when it went out at once and the next request
// may be parsed now.
bool Session::answer(bool closeAfter) {
  const RequestHead& head = *head_;
  Persistence persistence = closeAfter      ? Persistence::Close
                            : head.http10() ? Persistence::KeepAliveForHttp10
                                            : Persistence::KeepAlive;
  const std::time_t now = core::systemClock().wallSeconds();
  const Route& route = head.route();
  switch (route.kind) {
    case Route::Kind::Serve: {
      auto kind = head.post()   ? HealthResponses::Kind::Success
                  : head.head() ? HealthResponses::Kind::FailureWithoutBody
                                : HealthResponses::Kind::Failure;
      return write(server_.responses_.get(kind, persistence, now), closeAfter);
    }
    case Route::Kind::Redirect:
      owned_.clear();
      appendResponse(owned_, {"301 Moved Permanently", {}, route.location, persistence}, server_.responses_.date(now),
                     {}, head.head());
      return write(owned_, closeAfter);
    case Route::Kind::Asterisk:
      if (head.options()) {
        owned_.clear();
        appendResponse(owned_, {"200 OK", {}, {}, persistence}, server_.responses_.date(now), {}, false);
        return write(owned_, closeAfter);
      }
      break;
    case Route::Kind::Invalid:
      break;
  }
  reject("400 Bad Request");
  return false;
}

void Session::reject(std::string_view status) {
  owned_.clear();
  appendResponse(owned_, {status, {}, {}, Persistence::Close},
                 server_.responses_.date(core::systemClock().wallSeconds()), {}, false);
  write(owned_, true);
}

bool Session::write(std::string_view bytes, bool closeAfter) {
  closeAfter_ = closeAfter;
  // Nearly always the whole answer fits the socket buffer: send it now, without a trip
  // through the event loop.
  error_code ec;
  std::size_t sent = socket_.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
  if (!ec && sent == bytes.size()) return afterResponse();
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
    destroy();
    return false;
  }
  if (ec) sent = 0;
  // The shared answers change with the second: keep the unsent rest in our own buffer.
  if (bytes.data() == owned_.data()) {
    owned_.erase(0, sent);
  } else {
    owned_.assign(bytes.substr(sent));
  }
  deadline_ = Clock::now() + server_.limits_.writeTime;
  asio::async_write(socket_, asio::buffer(owned_), Callback<&Session::onWrite>{this});
  return false;
}

void Session::onWrite(const error_code& ec, std::size_t) {
  if (closed_ || ec) return destroy();
  if (afterResponse()) serve();
}

bool Session::afterResponse() {
  moveTo(server_.served_);  // least recently answered first
  if (closeAfter_) {
    linger();
    return false;
  }
  newRequest();
  if (buffer_.size() == 0) {
    receiving_ = false;
    deadline_ = Clock::now() + server_.limits_.idleTime;
    if (buffer_.capacity() > kReadChunk) buffer_.shrink_to_fit();
  } else {
    deadline_ = Clock::now() + server_.limits_.requestTime;
  }
  if (owned_.capacity() > kReadChunk) owned_ = std::pmr::string(owned_.get_allocator());
  if (normalizer_.capacity() > kReadChunk) normalizer_.release();
  return true;
}

// Closing with unread input makes the kernel send a reset, which can destroy our answer
// before the client reads it. So we end our side and read until the client ends its own,
// bounded in time and bytes.
void Session::linger() {
  lingering_ = true;
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  deadline_ = Clock::now() + server_.limits_.lingerTime;
  buffer_.clear();
  lingerRead();
}

void Session::lingerRead() { socket_.async_read_some(buffer_.prepare(kReadChunk), Callback<&Session::onRead>{this}); }

}  // namespace tvo::health
