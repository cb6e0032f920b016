// One health connection's course: reads a request, answers, then keeps the connection or closes it.
#include "health/session.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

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
      received_(kBufferLimit, std::pmr::polymorphic_allocator<char>(&server.clientMemory_)),
      headNormalizer_(server.limits_.head, &server.clientMemory_),
      answer_(&server.clientMemory_) {}

Session::~Session() {
  if (queue_ != nullptr) queue_->erase(queue_->iterator_to(*this));
}

void Session::start() {
  server_.fresh_.push_back(*this);
  queue_ = &server_.fresh_;
  error_code ignored;
  socket_.non_blocking(true, ignored);
  socket_.set_option(tcp::no_delay(true), ignored);
  // The request clock runs from the accept: a client that connects and says nothing is
  // dropped as soon as one that trickles.
  setState(State::Receiving);
  newRequest();
  serve();
}

void Session::close() {
  setState(State::Closed);
  queue_->erase(queue_->iterator_to(*this));
  queue_ = nullptr;
  error_code ignored;
  socket_.close(ignored);
}

void Session::moveTo(Queue& queue) {
  queue.splice(queue.end(), *queue_, queue_->iterator_to(*this));
  queue_ = &queue;
}

// Each state has its own time limit, counted from when the session enters it.
void Session::setState(State state) {
  state_ = state;
  deadline_ = Clock::now() + timeLimit(state);
}

std::chrono::seconds Session::timeLimit(State state) const {
  const Limits& limits = server_.limits_;
  switch (state) {
    case State::Receiving:
      return limits.requestTime;
    case State::Idle:
      return limits.idleTime;
    case State::Answering:
    case State::AnsweringLast:
      return limits.writeTime;
    case State::Lingering:
      return limits.lingerTime;
    case State::Closed:
      break;
  }
  return {};
}

void Session::newRequest() {
  headNormalizer_.reset();
  // The parser gets the normalised head, which a bare LF per line can make longer than the raw.
  parser_.emplace(static_cast<std::uint32_t>(2 * server_.limits_.head.head), server_.limits_.bodyLimit,
                  &server_.clientMemory_);
}

// Parses what has been received until the request is answered or more must be read; returns
// with one operation pending.
void Session::serve() {
  for (;;) {
    if (received_.size() == 0) return readMore();
    error_code ec;
    if (headNormalizer_.state() == HeadNormalizer::State::Reading) {
      // The head goes to the parser only whole and normalised; the body as it comes.
      received_.consume(
          headNormalizer_.put(std::string_view(static_cast<const char*>(received_.data().data()), received_.size())));
      if (headNormalizer_.state() == HeadNormalizer::State::Refused) {
        return reject(headNormalizer_.refusal());
      }
      if (headNormalizer_.state() == HeadNormalizer::State::Reading) return readRequest();
      std::string_view head = headNormalizer_.head();
      parser_->put(asio::buffer(head.data(), head.size()), ec);
      // A whole head that leaves the parser wanting more is no head it accepts.
      if (!ec && !parser_->is_header_done()) ec = http::error::bad_line_ending;
    } else {
      received_.consume(parser_->put(received_.data(), ec));
      if (ec == http::error::need_more) return readMore();
    }
    if (ec) return refuse(ec);
    if (parser_->is_done()) return answer(!parser_->keep_alive());
  }
}

// Everything received has been parsed and the request is not complete yet.
void Session::readMore() {
  // A client waiting for "100 Continue" before it sends the body would wait in vain: answer now
  // and close instead. One that sent the body with the head has had it read, and keeps its
  // connection.
  if (parser_->is_header_done() && parser_->expectsContinue()) return answer(true);
  readRequest();
}

void Session::readRequest() {
  std::size_t room = received_.max_size() - received_.size();
  // Only a chunk line can fill the buffer: the head is taken out of it as it comes.
  if (room == 0) return reject("400 Bad Request");
  // Fill what the buffer has before growing it: a trickling client must not move its request
  // out of the pool block.
  std::size_t free = received_.capacity() - received_.size();
  read(received_.prepare(std::min(room, free > 0 ? free : kReadChunk)));
}

void Session::read(asio::mutable_buffer into) {
  socket_.async_read_some(into, Completion<&Session::onRead>{shared_from_this()});
}

void Session::onRead(const error_code& ec, std::size_t size) {
  switch (state_) {
    case State::Closed:
      return;
    case State::Lingering:
      lingered_ += size;
      if (ec || lingered_ > kLingerBytes) return;
      return read(received_.prepare(kReadChunk));
    default:
      break;
  }
  // End of stream or an error: there is no one left to answer.
  if (ec) return;
  received_.commit(size);
  if (state_ == State::Idle) setState(State::Receiving);
  serve();
}

// The request cannot be answered as it stands, or its body not read: the connection ends.
void Session::refuse(const error_code& ec) {
  // The fields have all been read when the body is found too long (Beast checks the length
  // before it hands over the head) or when the head has been refused as a whole.
  std::string_view refusal = ec == http::error::body_limit || parser_->is_header_done() ? parser_->refusal() : "";
  if (!refusal.empty()) return reject(refusal);
  // The answer never depends on the body: a body past the limit is answered, then closed.
  if (ec == http::error::body_limit) return answer(true);
  reject("400 Bad Request");
}

void Session::answer(bool closeAfter) {
  const RequestParser& request = *parser_;
  Persistence persistence = closeAfter         ? Persistence::Close
                            : request.http10() ? Persistence::KeepAliveForHttp10
                                               : Persistence::KeepAlive;
  std::string_view date = server_.date_.at(core::systemClock().wallSeconds());
  const Route& route = request.route();
  answer_.clear();
  switch (route.kind) {
    case Route::Kind::Serve:
      appendHealthAnswer(answer_, request.method(), persistence, date);
      return write(closeAfter);
    case Route::Kind::Redirect:
      appendResponse(answer_, {"301 Moved Permanently", {}, route.location, persistence}, date, {},
                     request.method() == Method::Head);
      return write(closeAfter);
    case Route::Kind::Asterisk:
      if (request.method() != Method::Options) break;
      appendResponse(answer_, {"200 OK", {}, {}, persistence}, date, {}, false);
      return write(closeAfter);
    case Route::Kind::Invalid:
      break;
  }
  reject("400 Bad Request");
}

void Session::reject(std::string_view status) {
  answer_.clear();
  appendResponse(answer_, {status, {}, {}, Persistence::Close}, server_.date_.at(core::systemClock().wallSeconds()), {},
                 false);
  write(true);
}

void Session::write(bool closeAfter) {
  setState(closeAfter ? State::AnsweringLast : State::Answering);
  asio::async_write(socket_, asio::buffer(answer_), Completion<&Session::onWrite>{shared_from_this()});
}

void Session::onWrite(const error_code& ec, std::size_t) {
  if (state_ == State::Closed || ec) return;
  moveTo(server_.served_);  // least recently answered first
  if (state_ == State::AnsweringLast) {
    // Closing with unread input makes the kernel send a reset, which can destroy our answer
    // before the client reads it. So we end our side and read until the client ends its own,
    // bounded in time and bytes.
    setState(State::Lingering);
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    received_.clear();
    return read(received_.prepare(kReadChunk));
  }
  newRequest();
  if (received_.size() == 0) {
    setState(State::Idle);
    if (received_.capacity() > kReadChunk) received_.shrink_to_fit();
  } else {
    setState(State::Receiving);
  }
  if (answer_.capacity() > kReadChunk) answer_ = std::pmr::string(answer_.get_allocator());
  if (headNormalizer_.capacity() > kReadChunk) headNormalizer_.release();
  serve();
}

}  // namespace tvo::health
