// Time limits and the connection cap, with a server whose clocks are short and cap small.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "health/client.h"
#include "health/server_fixture.h"

namespace tvo::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kPost = "POST / HTTP/1.1\r\nHost: h\r\n\r\n";

bool answers(HttpClient& client) {
  client.send(kPost);
  auto response = client.read();
  return response && response->body == R"({"success":true})";
}

TEST(HealthLimits, DropsSilentSlowAndIdleConnections) {
  // The idle limit is far enough beyond the request limit that a loaded machine's delays do
  // not blur the two.
  HealthServer server({"request=2", "idle=8"});
  HttpClient silent;
  HttpClient slow;
  HttpClient idle;
  ASSERT_TRUE(answers(idle));
  auto start = std::chrono::steady_clock::now();
  // The slow client keeps sending, a byte every 200 ms, but never completes its request.
  slow.send("GET / HTTP/1.1\r\n");
  bool slowClosed = false;
  while (std::chrono::steady_clock::now() - start < seconds(5) && !slowClosed) {
    try {
      slow.send("X");
    } catch (const std::runtime_error&) {
      slowClosed = true;
    }
    slowClosed = slowClosed || slow.closedWithin(milliseconds(200));
  }
  EXPECT_TRUE(slowClosed);
  // The silent client's 2 s ran out with the slow one's; the sweep that drops it may come a
  // little later.
  EXPECT_TRUE(silent.closedWithin(milliseconds(1500)));
  // The idle limit is longer than the request limit: the kept connection is still there.
  EXPECT_FALSE(idle.closedWithin(milliseconds(0)));
  EXPECT_TRUE(idle.closedWithin(seconds(8)));

  HttpClient fresh;
  EXPECT_TRUE(answers(fresh));
}

// The deadlines are only swept while connections exist; a server that has been left without
// any must still drop the next silent client.
TEST(HealthLimits, DropsASilentClientThatComesAfterAQuietSpell) {
  HealthServer server({"request=2"});
  {
    HttpClient first;
    ASSERT_TRUE(answers(first));
  }
  std::this_thread::sleep_for(seconds(3));
  HttpClient silent;
  EXPECT_FALSE(silent.closedWithin(milliseconds(1000)));
  EXPECT_TRUE(silent.closedWithin(seconds(4)));
}

TEST(HealthLimits, DropsAClientThatPipelinesButNeverReads) {
  HealthServer server({"write=2"});
  HttpClient greedy;
  ASSERT_EQ(::fcntl(greedy.fd(), F_SETFL, O_NONBLOCK), 0);
  std::string requests;
  for (int i = 0; i < 1000; ++i) requests += kPost;
  // Once the answers fill the socket buffers the server stops reading, so our sends stall too.
  // The stream stays whole requests: a send that stops midway is continued where it stopped.
  std::size_t offset = 0;
  auto lastSent = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - lastSent < milliseconds(500)) {
    ssize_t sent = ::send(greedy.fd(), requests.data() + offset, requests.size() - offset, MSG_NOSIGNAL);
    if (sent > 0) {
      offset = (offset + static_cast<std::size_t>(sent)) % requests.size();
      lastSent = std::chrono::steady_clock::now();
    } else {
      std::this_thread::sleep_for(milliseconds(10));
    }
  }
  ASSERT_EQ(::fcntl(greedy.fd(), F_SETFL, 0), 0);
  // Still reading nothing past the write limit and the sweep; the answers read now are only
  // what the socket buffers held when the server gave up.
  std::this_thread::sleep_for(seconds(4));
  EXPECT_TRUE(greedy.closedWithin(seconds(5)));
  HttpClient fresh;
  EXPECT_TRUE(answers(fresh));
}

TEST(HealthLimits, AtTheCapDropsTheOldestConnectionWithoutACompletedRequest) {
  HealthServer server({"max=3"});
  HttpClient served;
  ASSERT_TRUE(answers(served));
  HttpClient oldest;
  oldest.send("GET / HT");
  std::this_thread::sleep_for(milliseconds(100));
  HttpClient younger;
  std::this_thread::sleep_for(milliseconds(100));

  HttpClient newcomer;
  EXPECT_TRUE(answers(newcomer));
  EXPECT_TRUE(oldest.closedWithin(seconds(2)));
  EXPECT_FALSE(younger.closedWithin(milliseconds(200)));
  EXPECT_TRUE(answers(served));

  // With none left that has not completed a request, the one answered least recently goes.
  ASSERT_TRUE(answers(younger));
  ASSERT_TRUE(answers(newcomer));
  HttpClient last;
  EXPECT_TRUE(answers(last));
  EXPECT_TRUE(served.closedWithin(seconds(2)));
  EXPECT_TRUE(answers(younger));
  EXPECT_TRUE(answers(newcomer));
}

}  // namespace
}  // namespace tvo::test
