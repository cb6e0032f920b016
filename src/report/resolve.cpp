// Looks up the collector's name on a thread of its own, so the upload's deadline can walk away from it.
#include "report/resolve.h"

#include <netdb.h>
#include <sys/socket.h>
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

#include "core/file_descriptor.h"

namespace tvo::report {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using core::Error;
using core::Result;

// Shared by the lookup thread and the awaiting coroutine; whichever lets go last frees it.
struct Lookup {
  Lookup(std::string host, std::string port, core::FileDescriptor wakeUp)
      : host(std::move(host)), port(std::move(port)), wakeUp(std::move(wakeUp)) {}
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;
  ~Lookup() {
    if (list != nullptr) ::freeaddrinfo(list);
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
      finished = true;
      status = result;
      systemError = error;
      list = found;
    }
    // A waiter that has gone closed its end: the send fails harmlessly (no SIGPIPE).
    [[maybe_unused]] const ssize_t sent = ::send(wakeUp.get(), "", 1, MSG_NOSIGNAL);
  }

  const std::string host;
  const std::string port;
  const core::FileDescriptor wakeUp;  // this thread's end of a socket pair whose other end the coroutine alone owns
  std::mutex mutex;
  bool finished = false;  // guarded by mutex, as are the three below
  int status = 0;
  int systemError = 0;
  addrinfo* list = nullptr;
};

bool finished(Lookup& lookup) {
  std::lock_guard lock(lookup.mutex);
  return lookup.finished;
}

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
  // The waiting end must have no other descriptor: closing it then also ends its watch in the
  // event loop, which a descriptor still open in the thread would keep alive for a later wait.
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    co_return Error{std::string("socketpair: ") + std::strerror(errno)};
  // Owned from here, so that a throw on the way to their final owners closes both.
  core::FileDescriptor waiting(ends[0]);
  core::FileDescriptor waking(ends[1]);
  auto lookup = std::make_shared<Lookup>(std::move(host), std::move(port), std::move(waking));
  asio::posix::stream_descriptor ready(co_await asio::this_coro::executor, waiting.get());
  waiting.release();  // the stream descriptor closes it now
  std::thread(&Lookup::run, lookup).detach();

  // A wake-up is only a hint: Asio can deliver an event that was meant for a descriptor closed
  // just before, whose number and bookkeeping this one took over.
  while (!finished(*lookup)) {
    boost::system::error_code ec;
    co_await ready.async_wait(asio::posix::descriptor_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return Error{ec.message()};
  }
  co_return endpointsOf(*lookup);
}

}  // namespace tvo::report
