// Boost 1.74's coroutine support uses std::exchange without including <utility> (GCC 12, C++20).
#include <utility>

#include "report/resolve.h"

#include <netdb.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace tvo::report {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using core::Error;
using core::Result;

// Shared by the lookup thread and the awaiting coroutine; whichever lets go last frees it.
struct Lookup {
  Lookup(std::string host, std::string port)
      : host(std::move(host)), port(std::move(port)), done(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;
  ~Lookup() {
    if (list != nullptr) ::freeaddrinfo(list);
    if (done >= 0) ::close(done);
  }

  void run() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    const int error = errno;
    {
      std::lock_guard lock(mutex);
      status = result;
      systemError = error;
      list = found;
    }
    // Wakes the coroutine if it still waits; the descriptor is ours, so a gone waiter costs nothing.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(done, &one, sizeof one);
  }

  const std::string host;
  const std::string port;
  const int done;  // an eventfd, signalled once the lookup has ended
  std::mutex mutex;
  int status = EAI_AGAIN;  // guarded by mutex, as are the two below
  int systemError = 0;
  addrinfo* list = nullptr;
};

Result<std::vector<tcp::endpoint>> endpointsOf(Lookup& lookup) {
  std::lock_guard lock(lookup.mutex);
  if (lookup.status == EAI_SYSTEM) return Error{std::strerror(lookup.systemError)};
  if (lookup.status != 0) return Error{::gai_strerror(lookup.status)};
  std::vector<tcp::endpoint> endpoints;
  for (const addrinfo* entry = lookup.list; entry != nullptr; entry = entry->ai_next) {
    tcp::endpoint endpoint;
    if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) || entry->ai_addrlen > endpoint.capacity())
      continue;
    std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
    endpoint.resize(entry->ai_addrlen);
    endpoints.push_back(endpoint);
  }
  if (endpoints.empty()) return Error{"no address"};
  return endpoints;
}

}  // namespace

asio::awaitable<Result<std::vector<tcp::endpoint>>> resolveTcp(std::string host, std::string port) {
  auto lookup = std::make_shared<Lookup>(std::move(host), std::move(port));
  if (lookup->done < 0) co_return Error{std::string("eventfd: ") + std::strerror(errno)};
  const int watched = ::dup(lookup->done);
  if (watched < 0) co_return Error{std::string("dup: ") + std::strerror(errno)};
  asio::posix::stream_descriptor ready(co_await asio::this_coro::executor, watched);

  std::thread(&Lookup::run, lookup).detach();

  boost::system::error_code ec;
  co_await ready.async_wait(asio::posix::descriptor_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Error{ec.message()};
  co_return endpointsOf(*lookup);
}

}  // namespace tvo::report
