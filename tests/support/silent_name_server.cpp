// The silent name server: reads DNS queries over UDP and TCP and never answers one.
#include "support/silent_name_server.h"

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

namespace tvo::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

// Takes DNS traffic on loopback and leaves it unanswered, so a client gets through and then waits.
// The constructor binds both sockets and queues one coroutine per protocol before starting the
// thread that runs them. Each accepted connection gets a further coroutine that discards its input
// until a read fails. Every handler runs on that one thread; the counter is atomic because
// queries() reads it from the caller's thread.
const asio::ip::address kLoopback = asio::ip::make_address("127.0.0.1");
constexpr unsigned short kPort = 53;

}  // namespace

struct SilentNameServer::Impl {
  Impl() : datagrams(io, udp::endpoint(kLoopback, kPort)), acceptor(io, tcp::endpoint(kLoopback, kPort)) {
    asio::co_spawn(io, hear(), asio::detached);
    asio::co_spawn(io, accept(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  ~Impl() {
    // Makes run() return with coroutines still suspended; the join must follow before the members
    // the thread uses are destroyed.
    io.stop();
    thread.join();
  }

  asio::awaitable<void> hear() {
    char query[512];
    udp::endpoint from;
    boost::system::error_code ec;
    while (!ec) {
      co_await datagrams.async_receive_from(asio::buffer(query), from, asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) ++received;
    }
  }

  asio::awaitable<void> accept() {
    boost::system::error_code ec;
    while (!ec) {
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      // Counted on accept, so a connection counts once, even if it carries no query or several.
      ++received;
      asio::co_spawn(io, drain(std::move(socket)), asio::detached);
    }
  }

  static asio::awaitable<void> drain(tcp::socket socket) {
    char scratch[512];
    boost::system::error_code ec;
    while (!ec) co_await socket.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
  }

  // Declared before the sockets so that it is destroyed after them.
  asio::io_context io;
  udp::socket datagrams;
  tcp::acceptor acceptor;
  std::atomic<int> received{0};
  std::thread thread;
};

SilentNameServer::SilentNameServer() : impl_(std::make_unique<Impl>()) {}

SilentNameServer::~SilentNameServer() = default;

int SilentNameServer::queries() const { return impl_->received; }

}  // namespace tvo::test
