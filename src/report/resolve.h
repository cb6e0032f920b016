// A host name lookup that the exchange's deadline can end, unlike the C library's own.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <vector>

#include "core/result.h"

namespace tvo::report {

// The TCP addresses of a host (a name or an address literal) with a decimal port, from the
// system resolver. The lookup runs on a thread of its own because getaddrinfo cannot be cancelled:
// when the awaiting coroutine is dropped at the deadline, the thread is left to finish alone and
// frees what it holds; it touches nothing of the caller's. An error's text is the cause alone.
boost::asio::awaitable<core::Result<std::vector<boost::asio::ip::tcp::endpoint>>> resolveTcp(std::string host,
                                                                                             std::string port);

}  // namespace tvo::report
