// Many slow clients and an oversized request head must not knock the endpoint over: a fresh
// request is still answered promptly, and afterwards threads, descriptors and memory are back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "health/client.h"
#include "health/server_fixture.h"
#include "support/proc_status.h"

namespace tvo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kSlowClients = 1000;

long openDescriptors(pid_t pid) {
  long count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    ++count;
  return count;
}

// "Max open files  <soft>  <hard>  files" from /proc/<pid>/limits.
std::pair<std::string, std::string> descriptorLimits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(14));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

void setSoftDescriptorLimit(rlim_t soft) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = soft == RLIM_INFINITY ? limit.rlim_max : soft;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
}

// A raw connection that sends whatever it can without blocking.
struct RawConnection {
  int fd = -1;
  bool closed = false;
  ~RawConnection() {
    if (fd >= 0) ::close(fd);
  }
  void trySend(std::string_view bytes) {
    if (closed) return;
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) closed = true;
  }
  // Drops whatever arrived; notes the end of the stream.
  void poll() {
    if (closed) return;
    char chunk[4096];
    for (;;) {
      ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got > 0) continue;
      if (got == 0 || errno != EAGAIN) closed = true;
      return;
    }
  }
};

int connectLoopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kHealthPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("connect failed");
  return fd;
}

std::chrono::milliseconds timedPost() {
  auto start = Clock::now();
  auto response = exchange("POST / HTTP/1.1\r\nHost: h\r\n\r\n");
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_TRUE(response && response->body == R"({"success":true})");
  return took;
}

TEST(HealthResilience, SlowClientsAndAHugeHeadLeaveNoTrace) {
  // The server starts as a systemd service would, with a soft limit of 1024 descriptors; this
  // client needs more than that for itself.
  setSoftDescriptorLimit(1024);
  HealthServer server;
  setSoftDescriptorLimit(RLIM_INFINITY);
  const pid_t pid = server.pid();
  auto [soft, hard] = descriptorLimits(pid);
  EXPECT_EQ(soft, hard) << "the soft descriptor limit is raised to the hard one";

  for (int i = 0; i < 20; ++i) timedPost();
  std::this_thread::sleep_for(300ms);  // until the server has seen the last of them go
  const long threads = statusField(pid, "Threads");
  const long descriptors = openDescriptors(pid);
  const long rssBefore = statusField(pid, "VmRSS");

  std::vector<RawConnection> slow(kSlowClients);
  for (RawConnection& connection : slow) {
    connection.fd = connectLoopback();
    connection.trySend("GET / HTTP/1.1\r\nHost: h\r\n");
  }
  RawConnection huge;
  huge.fd = connectLoopback();
  const std::string hugeHead = "GET / HTTP/1.1\r\nX-Huge: " + std::string(1 << 20, 'h');
  std::thread hugeSender([&] {
    // Blocks as long as the server reads; ends when the server closes (EPIPE/ECONNRESET).
    std::string_view left = hugeHead;
    while (!left.empty()) {
      ssize_t sent = ::send(huge.fd, left.data(), left.size(), MSG_NOSIGNAL);
      if (sent <= 0) break;
      left.remove_prefix(static_cast<std::size_t>(sent));
    }
  });

  // Trickle a byte a second on every slow connection for 20 s, asking for a fresh answer now
  // and then.
  long maxDescriptors = 0;
  std::chrono::milliseconds slowestPost{0};
  const auto start = Clock::now();
  for (int second = 0; Clock::now() - start < 20s; ++second) {
    for (RawConnection& connection : slow) {
      connection.trySend("x");
      connection.poll();
    }
    if (second % 4 == 1) slowestPost = std::max(slowestPost, timedPost());
    maxDescriptors = std::max(maxDescriptors, openDescriptors(pid));
    EXPECT_EQ(statusField(pid, "Threads"), threads);
    std::this_thread::sleep_until(start + (second + 1) * 1s);
  }
  std::printf("slowest fresh POST under load: %lld ms; server descriptors at most %ld\n",
              static_cast<long long>(slowestPost.count()), maxDescriptors);
  // Well inside the 10 s request limit, so an answer that waited for the slow clients to be
  // dropped shows; a loaded machine under a sanitizer is given the rest.
  EXPECT_LT(slowestPost, 4000ms);
  EXPECT_LE(maxDescriptors, descriptors + kSlowClients + 8);

  // The request time limit has ended every slow connection from the server's side.
  long closedByServer = 0;
  for (RawConnection& connection : slow) {
    connection.poll();
    closedByServer += connection.closed;
  }
  EXPECT_EQ(closedByServer, kSlowClients);
  hugeSender.join();
  slow.clear();
  huge.closed = true;

  auto settle = Clock::now() + 5s;
  while (openDescriptors(pid) != descriptors && Clock::now() < settle) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(openDescriptors(pid), descriptors);
  EXPECT_EQ(statusField(pid, "Threads"), threads);
  timedPost();
  const long rssAfter = statusField(pid, "VmRSS");
  std::printf("server VmRSS before %ld kB, after %ld kB\n", rssBefore, rssAfter);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // What stays is Asio's reactor state kept for every socket it has seen (under 200 bytes each)
  // and the slab each of the listener's pools keeps against churn.
  // Under a sanitizer the allocator keeps freed memory in quarantine or shadow, so only the plain
  // build can tell whether memory came back.
  EXPECT_LE(rssAfter, rssBefore + 768);
#endif
}

}  // namespace
}  // namespace tvo::test
