#include "health/server.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cerrno>
#include <ctime>
#include <optional>
#include <string>

#include "health/request_head.h"

namespace tvo::health {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// A read asks for at most this much: a typical request fits, and an idle connection holds little.
constexpr std::size_t kReadChunk = 1024;
// A buffer that grew beyond this for one large request head is given back once it is empty.
constexpr std::size_t kKeptBuffer = 2 * kReadChunk;
// After our close, at most this much of what the client still sends is read and dropped.
constexpr std::uint64_t kLingerBytes = 256 * 1024;

}  // namespace

// One connection. It always has exactly one operation pending (a read or a write) while control
// is back in the event loop, so it ends itself from that operation's handler: close() from the
// server only closes the socket, and the cancelled operation comes back here to finish the job.
class Session {
 public:
  Session(Server& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), buffer_(server.limits_.headerLimit) {}

  void start(Server::List& list, Server::List::iterator self) {
    list_ = &list;
    self_ = self;
    error_code ignored;
    socket_.non_blocking(true, ignored);
    socket_.set_option(tcp::no_delay(true), ignored);
    // The request clock runs from the accept: a client that connects and says nothing is
    // dropped as soon as one that trickles.
    deadline_ = Server::Clock::now() + server_.limits_.requestTime;
    receiving_ = true;
    newRequest();
    serve();
  }

  void close() {
    closed_ = true;
    error_code ignored;
    socket_.close(ignored);
    moveTo(server_.closing_);
  }

  Server::Clock::time_point deadline() const { return deadline_; }

 private:
  void moveTo(Server::List& list) {
    list.splice(list.end(), *list_, self_);
    list_ = &list;
  }

  // Ends the session; nothing of it may be touched afterwards.
  void destroy() { list_->erase(self_); }

  void newRequest() { head_.emplace(server_.limits_.headerLimit, server_.limits_.bodyLimit); }

  // Parses what the buffer holds and answers complete requests, for as long as answers go out
  // at once; returns once an operation is pending or the session has ended.
  void serve() {
    for (;;) {
      if (buffer_.size() == 0) return readRequest();
      error_code ec;
      std::size_t used = head_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more) return readRequest();
      // The answer never depends on the body: a body past the limit is answered, then closed.
      if (ec == http::error::body_limit) return (void)answer(true);
      if (ec == http::error::header_limit) return reject("431 Request Header Fields Too Large");
      if (ec) return reject("400 Bad Request");
      if (head_->is_done()) {
        if (!answer(!head_->keep_alive())) return;
        continue;
      }
      // A client waiting for "100 Continue" would wait in vain: answer now and close instead.
      if (head_->is_header_done() && head_->expectsContinue()) return (void)answer(true);
    }
  }

  void readRequest() {
    std::size_t room = buffer_.max_size() - buffer_.size();
    // Only a chunk header can fill the buffer (a request head that long fails the header limit).
    if (room == 0) return reject("400 Bad Request");
    socket_.async_read_some(buffer_.prepare(std::min(room, kReadChunk)),
                            [this](const error_code& ec, std::size_t size) { onRead(ec, size); });
  }

  void onRead(const error_code& ec, std::size_t size) {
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
      deadline_ = Server::Clock::now() + server_.limits_.requestTime;
    }
    serve();
  }

  // Sends the answer to the parsed request; true when it went out at once and the next request
  // may be parsed now.
  bool answer(bool closeAfter) {
    const RequestHead& head = *head_;
    Persistence persistence = closeAfter      ? Persistence::Close
                              : head.http10() ? Persistence::KeepAlive10
                                              : Persistence::KeepAlive;
    std::time_t now = std::time(nullptr);
    const Route& route = head.route();
    switch (route.kind) {
      case Route::Kind::Serve: {
        auto kind = head.post()   ? HealthResponses::Kind::Success
                    : head.head() ? HealthResponses::Kind::FailureHead
                                  : HealthResponses::Kind::Failure;
        return write(server_.responses_.get(kind, persistence, now), closeAfter);
      }
      case Route::Kind::Redirect:
        owned_.clear();
        appendResponse(owned_, {"301 Moved Permanently", {}, route.location, persistence},
                       server_.responses_.date(now), {}, head.head());
        return write(owned_, closeAfter);
      case Route::Kind::Asterisk:
        if (head.options()) {
          owned_.clear();
          appendResponse(owned_, {"200 OK", {}, {}, persistence}, server_.responses_.date(now), {},
                         false);
          return write(owned_, closeAfter);
        }
        break;
      case Route::Kind::Invalid:
        break;
    }
    reject("400 Bad Request");
    return false;
  }

  void reject(std::string_view status) {
    owned_.clear();
    appendResponse(owned_, {status, {}, {}, Persistence::Close},
                   server_.responses_.date(std::time(nullptr)), {}, false);
    write(owned_, true);
  }

  bool write(std::string_view bytes, bool closeAfter) {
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
    deadline_ = Server::Clock::now() + server_.limits_.writeTime;
    asio::async_write(socket_, asio::buffer(owned_),
                      [this](const error_code& error, std::size_t) { onWrite(error); });
    return false;
  }

  void onWrite(const error_code& ec) {
    if (closed_ || ec) return destroy();
    if (afterResponse()) serve();
  }

  bool afterResponse() {
    moveTo(server_.served_);  // least recently answered first
    if (closeAfter_) {
      linger();
      return false;
    }
    newRequest();
    if (buffer_.size() == 0) {
      receiving_ = false;
      deadline_ = Server::Clock::now() + server_.limits_.idleTime;
      if (buffer_.capacity() > kKeptBuffer) buffer_.shrink_to_fit();
    } else {
      deadline_ = Server::Clock::now() + server_.limits_.requestTime;
    }
    if (owned_.capacity() > kKeptBuffer) owned_ = std::string();
    return true;
  }

  // Closing with unread input makes the kernel send a reset, which can destroy our answer
  // before the client reads it. So we end our side and read until the client ends its own,
  // bounded in time and bytes.
  void linger() {
    lingering_ = true;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    deadline_ = Server::Clock::now() + server_.limits_.lingerTime;
    buffer_.clear();
    lingerRead();
  }

  void lingerRead() {
    socket_.async_read_some(buffer_.prepare(kReadChunk),
                            [this](const error_code& ec, std::size_t size) { onRead(ec, size); });
  }

  Server& server_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestHead> head_;
  std::string owned_;  // an answer built for this request, or the unsent rest of one
  Server::List* list_ = nullptr;
  Server::List::iterator self_;
  Server::Clock::time_point deadline_;
  std::uint64_t lingered_ = 0;
  bool receiving_ = false;  // the current request has begun (or the connection is new)
  bool closeAfter_ = false;
  bool lingering_ = false;
  bool closed_ = false;
};

Server::Server(asio::io_context& io, Limits limits)
    : io_(io), limits_(limits), acceptor_(io), sweepTimer_(io), acceptRetry_(io) {
  if (limits_.maxConnections == 0) limits_.maxConnections = 1;
}

Server::~Server() = default;

core::Status Server::bind(unsigned short port) {
  auto open = [&](const tcp::endpoint& endpoint) {
    error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec && endpoint.protocol() == tcp::v6()) acceptor_.set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(tcp::acceptor::max_listen_connections, ec);
    if (ec) {
      error_code ignored;
      acceptor_.close(ignored);
    }
    return ec;
  };
  error_code ec = open(tcp::endpoint(asio::ip::address_v6::any(), port));
  // Without IPv6 the v6 socket cannot be had or bound; a port in use is in use for IPv4 too.
  if (ec && ec != asio::error::address_in_use && ec != asio::error::access_denied) {
    ec = open(tcp::endpoint(asio::ip::address_v4::any(), port));
  }
  if (ec) return core::Error{"listen tcp :" + std::to_string(port) + ": " + ec.message()};
  return {};
}

void Server::start() {
  accept();
  sweep();
}

void Server::accept() {
  acceptor_.async_accept([this](const error_code& ec, tcp::socket socket) {
    onAccept(ec, std::move(socket));
  });
}

void Server::onAccept(const error_code& error, tcp::socket socket) {
  if (!error) {
    acceptDelay_ = std::chrono::milliseconds(0);
    if (connections() >= limits_.maxConnections) makeRoom();
    fresh_.emplace_back(*this, std::move(socket));
    fresh_.back().start(fresh_, std::prev(fresh_.end()));
    return accept();
  }
  if (error == asio::error::operation_aborted) return;
  const int code = error.category() == boost::system::system_category() ? error.value() : 0;
  switch (code) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      // Out of descriptors or memory for now: wait a little, longer each time, then go on.
      acceptDelay_ = std::min(std::max(acceptDelay_ * 2, std::chrono::milliseconds(5)),
                              std::chrono::milliseconds(1000));
      acceptRetry_.expires_after(acceptDelay_);
      acceptRetry_.async_wait([this](const error_code& ec) {
        if (!ec) accept();
      });
      return;
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
    case ETIMEDOUT:
      // Errors of one pending connection, which Linux reports through accept.
      return accept();
    default:
      // The listening socket itself has failed: serving ends.
      io_.stop();
  }
}

// The connection cap is kept by dropping, rather than refusing the newcomer: the oldest
// connection that has not completed a request (a slow or silent client), else the one answered
// least recently.
void Server::makeRoom() {
  List& victims = fresh_.empty() ? served_ : fresh_;
  victims.front().close();
}

void Server::sweep() {
  const Clock::time_point now = Clock::now();
  for (List* list : {&fresh_, &served_}) {
    for (auto it = list->begin(); it != list->end();) {
      Session& session = *it++;
      if (session.deadline() <= now) session.close();
    }
  }
  sweepTimer_.expires_after(std::chrono::seconds(1));
  sweepTimer_.async_wait([this](const error_code& ec) {
    if (!ec) sweep();
  });
}

}  // namespace tvo::health
