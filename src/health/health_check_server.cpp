// The health listener: accepts connections, keeps the cap by dropping the oldest, sweeps out idle ones.
#include "health/health_check_server.h"

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>
#include <cerrno>
#include <memory>
#include <memory_resource>
#include <string>

namespace tvo::health {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

HealthCheckServer::HealthCheckServer(Limits limits) : limits_(limits) {
  if (limits_.maxConnections == 0) limits_.maxConnections = 1;
}

core::Status HealthCheckServer::bind(unsigned short port) {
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

void HealthCheckServer::run() {
  accept();
  io_.run();
}

void HealthCheckServer::accept() {
  acceptor_.async_accept([this](const error_code& ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void HealthCheckServer::onAccept(const error_code& error, tcp::socket socket) {
  if (!error) {
    acceptDelay_ = std::chrono::milliseconds(0);
    if (connections() >= limits_.maxConnections) makeRoom();
    std::allocate_shared<Session>(std::pmr::polymorphic_allocator<Session>(&clientMemory_), *this, std::move(socket))
        ->start();
    if (!sweeping_) {
      sweeping_ = true;
      armSweep();
    }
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
      acceptDelay_ =
          std::min(std::max(acceptDelay_ * 2, std::chrono::milliseconds(5)), std::chrono::milliseconds(1000));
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
void HealthCheckServer::makeRoom() {
  Queue& victims = fresh_.empty() ? served_ : fresh_;
  victims.front().close();
}

void HealthCheckServer::sweep() {
  const Session::Clock::time_point now = Session::Clock::now();
  for (Queue* queue : {&fresh_, &served_}) {
    for (auto it = queue->begin(); it != queue->end();) {
      Session& session = *it++;
      if (session.deadline() <= now) session.close();
    }
  }
  // With no connection there is no deadline to keep: the agent spends nearly all its time so,
  // and a timer that woke it every second for nothing would cost more CPU than its checks.
  // The next accept arms the sweep again.
  if (connections() == 0) {
    sweeping_ = false;
    return;
  }
  armSweep();
}

void HealthCheckServer::armSweep() {
  sweepTimer_.expires_after(std::chrono::seconds(1));
  sweepTimer_.async_wait([this](const error_code& ec) {
    if (!ec) sweep();
  });
}

}  // namespace tvo::health
