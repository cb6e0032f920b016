// The health listener: all a client can make it hold is bounded, and it serves until accepting fails.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>

#include "core/result.h"
#include "health/client_memory.h"
#include "health/head_normalizer.h"
#include "health/responses.h"
#include "health/session.h"

namespace tvo::health {

// Everything a client can make the server hold is bounded by these.
struct Limits {
  std::size_t maxConnections = 1024;
  HeadLimits head;                       // request line, each field line, the whole head
  std::uint64_t bodyLimit = 64 * 1024;   // read and dropped; a longer body closes the connection
  std::chrono::seconds requestTime{10};  // from the first byte (or the accept) to a whole request
  std::chrono::seconds idleTime{30};     // between requests on a kept connection
  std::chrono::seconds writeTime{10};    // for a response the client does not take
  std::chrono::seconds lingerTime{2};    // reading what a client still sends after our close
};

// The health-check HTTP server: one acceptor, every connection a Session driven by callbacks on
// the one thread that runs it.
class HealthCheckServer {
 public:
  explicit HealthCheckServer(Limits limits);
  HealthCheckServer(const HealthCheckServer&) = delete;
  HealthCheckServer& operator=(const HealthCheckServer&) = delete;

  // Binds every local address at the port: IPv6 dual stack, or IPv4 alone without IPv6.
  core::Status bind(unsigned short port);
  // Serves on the calling thread; returns only when accepting fails for good.
  void run();

 private:
  friend class Session;
  using Queue = Session::Queue;

  std::size_t connections() const { return fresh_.size() + served_.size(); }
  void accept();
  void onAccept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);
  void sweep();
  void armSweep();
  void makeRoom();

  Limits limits_;
  // Everything a connection holds, the session itself included. It and the queues outlive io_:
  // the sessions still pending when the server ends are let go as io_ drops their handlers.
  ClientMemory clientMemory_;
  // Connections that have not completed a request yet, oldest first: the first to go when the
  // cap is reached. Then connections that have, least recently answered first.
  Queue fresh_;
  Queue served_;
  DateText date_;
  boost::asio::io_context io_{1};
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  boost::asio::steady_timer sweepTimer_{io_};
  bool sweeping_ = false;  // sweepTimer_ is armed: only while there are connections
  boost::asio::steady_timer acceptRetry_{io_};
  std::chrono::milliseconds acceptDelay_{0};
};

}  // namespace tvo::health
