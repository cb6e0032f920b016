// One health connection: its state, its deadline, its buffers, owned by the operation it has pending.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/intrusive/list.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

#include "health/head_normalizer.h"
#include "health/request_parser.h"

namespace tvo::health {

class HealthCheckServer;

// One connection. It has exactly one operation pending (a read or a write) while control is
// back in the event loop, and that operation's handler holds it: the session ends when a
// handler returns without starting another. The server only finds it in one of its queues,
// for the connection cap and the deadlines; close() takes it out of there and closes the
// socket, and the cancelled operation comes back to let it go.
class Session : public std::enable_shared_from_this<Session>, public boost::intrusive::list_base_hook<> {
 public:
  using Clock = std::chrono::steady_clock;
  using Queue = boost::intrusive::list<Session>;

  enum class State {
    Receiving,      // a request has begun (or the connection is new): the request clock runs
    Idle,           // kept after an answer, waiting for the next request
    Answering,      // an answer is on its way, then the next request
    AnsweringLast,  // the last answer is on its way, then the linger
    Lingering,      // our side is shut: what the client still sends is read and dropped
    Closed,         // closed by the server: the pending operation only comes back to end it
  };

  // A read asks for at most this much: a typical request fits, and an idle connection holds one
  // pool block. Memory that grew past it for one long request is given back once it is answered.
  static constexpr std::size_t kReadChunk = 1024;
  // The head is taken out of the buffer as it comes; the body stays until the parser takes it,
  // and that needs no more than one chunk line at a time.
  static constexpr std::size_t kBufferLimit = 8 * 1024;

  Session(HealthCheckServer& server, boost::asio::ip::tcp::socket socket);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start();
  void close();
  Clock::time_point deadline() const { return deadline_; }

 private:
  using error_code = boost::system::error_code;

  void moveTo(Queue& queue);
  void setState(State state);
  std::chrono::seconds timeLimit(State state) const;
  void newRequest();
  void serve();
  void readMore();
  void readRequest();
  void read(boost::asio::mutable_buffer into);
  void onRead(const error_code& ec, std::size_t size);
  void refuse(const error_code& ec);
  void answer(bool closeAfter);
  void reject(std::string_view status);
  void write(bool closeAfter);
  void onWrite(const error_code& ec, std::size_t size);

  // The completion of a read or a write: it holds the session, and its operation's memory comes
  // from the clients' pools, as the rest of the connection does. From the common heap, the
  // operations of 1000 slow clients left 568 kB more resident after they had gone (the
  // resilience test); from the pools, 320 kB.
  template <void (Session::*Member)(const error_code&, std::size_t)>
  struct Completion {
    std::shared_ptr<Session> session;
    using allocator_type = std::pmr::polymorphic_allocator<char>;
    allocator_type get_allocator() const noexcept { return session->received_.get_allocator(); }
    void operator()(const error_code& ec, std::size_t size) const { ((*session).*Member)(ec, size); }
  };

  HealthCheckServer& server_;
  boost::asio::ip::tcp::socket socket_;
  State state_ = State::Receiving;
  Clock::time_point deadline_;  // of the state the session is in
  Queue* queue_ = nullptr;      // the server's queue that holds it, until it is closed
  boost::beast::basic_flat_buffer<std::pmr::polymorphic_allocator<char>> received_;
  HeadNormalizer headNormalizer_;
  std::optional<RequestParser> parser_;  // Beast's parser reads one request: a new one for each
  std::pmr::string answer_;              // the answer on its way
  std::uint64_t lingered_ = 0;           // bytes read and dropped after our close
};

}  // namespace tvo::health
