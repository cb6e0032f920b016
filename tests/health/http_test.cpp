// The health endpoint as a client sees it, against the server process on port 8181.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <regex>
#include <string>

#include "health/client.h"
#include "health/server_fixture.h"
#include "health/taken_port.h"

namespace tvo::test {
namespace {

// Sends raw request bytes over TCP and checks the status, headers and body that come back, and
// whether the connection stays open. The tests on the fixture each get their own HealthServer, and
// a request that can be read is answered by its method alone: POST gets the true body, other
// methods the false one. Several tests send a second request on the same connection, which shows
// that the server found the exact end of the first. The last test uses no fixture, because it
// needs the port to be held by someone else.
constexpr std::string_view kTrue = R"({"success":true})";
constexpr std::string_view kFalse = R"({"success":false})";

class HealthHttp : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so no connection or server state passes
  // from one to the next.
  HealthServer server_;
};

TEST_F(HealthHttp, AnswersEveryMethodAndPath) {
  struct Case {
    std::string request;
    int status;
    std::string_view body;
  };
  const std::string chunkedPost =
      "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n0\r\n\r\n";
  // Methods are case-sensitive, so "post" and "Post" count as other methods and get the false
  // body. Path, query, headers and request body do not change the answer.
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", 200, kTrue},
      {"POST /any/where/ HTTP/1.1\r\nHost: h\r\n\r\n", 200, kTrue},
      {"POST /q?a=1&b=%20 HTTP/1.1\r\nHost: h\r\nX-Custom: 1\r\nCookie: c=d\r\n"
       "Content-Type: text/plain\r\nContent-Length: 11\r\n\r\nhello world",
       200, kTrue},
      {chunkedPost, 200, kTrue},
      {"POST http://h:8181/abs?x HTTP/1.1\r\nHost: h\r\n\r\n", 200, kTrue},
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", 200, kFalse},
      {"GET /metrics?x=1 HTTP/1.1\r\nHost: h\r\n\r\n", 200, kFalse},
      {"PUT /a HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nab", 200, kFalse},
      {"DELETE /a HTTP/1.1\r\nHost: h\r\n\r\n", 200, kFalse},
      {"PATCH / HTTP/1.1\r\nHost: h\r\n\r\n", 200, kFalse},
      {"BREW /pot HTTP/1.1\r\nHost: h\r\n\r\n", 200, kFalse},
      {"post / HTTP/1.1\r\nHost: h\r\n\r\n", 200, kFalse},
      {"Post / HTTP/1.1\r\nHost: h\r\n\r\n", 200, kFalse},
      {"GET / HTTP/1.0\r\n\r\n", 200, kFalse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto response = exchange(c.request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
    EXPECT_EQ(response->header("content-type"), "application/json");
    // 16 for the true body and 17 for the false one.
    EXPECT_EQ(response->header("content-length"), std::to_string(c.body.size()));
    EXPECT_TRUE(std::regex_match(response->header("date"),
                                 std::regex(R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT)")));
  }
}

TEST_F(HealthHttp, HeadGetsTheHeadersOfTheFalseAnswerWithoutBody) {
  HttpClient client;
  // Both requests go out in one write. The HEAD answer announces 17 bytes that must not follow, so
  // any stray body would be taken for the start of the GET answer.
  client.send("HEAD /x HTTP/1.1\r\nHost: h\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n");
  auto head = client.read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("content-type"), "application/json");
  EXPECT_EQ(head->header("content-length"), "17");
  // Had a body followed the HEAD answer, this would read it instead of the GET answer.
  auto get = client.read();
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, kFalse);
}

TEST_F(HealthHttp, RedirectsPathsThatAreNotClean) {
  struct Case {
    std::string target;
    std::string location;
  };
  // Repeated slashes collapse and dot segments go, also when written as %2e, while the query is
  // kept and %2F stays encoded. An absolute target loses its scheme and host. A Location that
  // began with two slashes would name another host, so "//a" has to become "/a"; a backslash is
  // put out as %5C because browsers read it as a slash.
  const Case cases[] = {
      {"//a", "/a"},
      {"/./x", "/x"},
      {"/a/../b?q=1", "/b?q=1"},
      {"/a//b/./c/", "/a/b/c/"},
      {"/..", "/"},
      {"//\\evil.example/", "/%5Cevil.example/"},
      {"http://h:8181//a?z", "/a?z"},
      {"/%2e%2e/x", "/x"},
      {"/a/%2E/b", "/a/b"},
      {"/%2F%2Fevil.example/./", "/%2F%2Fevil.example/"},
  };
  for (const Case& c : cases) {
    for (std::string method : {"GET", "POST"}) {
      SCOPED_TRACE(method + " " + c.target);
      HttpClient client;
      client.send(method + " " + c.target + " HTTP/1.1\r\nHost: h\r\n\r\n");
      auto response = client.read();
      ASSERT_TRUE(response);
      EXPECT_EQ(response->status, 301);
      EXPECT_EQ(response->header("location"), c.location);
      EXPECT_EQ(response->body, "");
      // The connection stays usable.
      client.send("POST " + c.location + " HTTP/1.1\r\nHost: h\r\n\r\n");
      auto next = client.read();
      ASSERT_TRUE(next);
      // The true body also shows that the location is clean itself, since a second redirect would
      // have an empty body.
      EXPECT_EQ(next->body, kTrue);
    }
  }
}

TEST_F(HealthHttp, KeepsConnectionsAndAnswersPipelinedRequestsInOrder) {
  HttpClient client;
  client.send(
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"
      "GET / HTTP/1.1\r\nHost: h\r\n\r\n"
      "POST /p HTTP/1.1\r\nHost: h\r\n\r\n");
  // Only the middle body differs, which pins the GET's answer between those of the two POSTs.
  for (std::string_view expected : {kTrue, kFalse, kTrue}) {
    auto response = client.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, expected);
    // HTTP/1.1 keeps connections open by default, so the answer need not say so.
    EXPECT_EQ(response->header("connection"), "");
  }
  // A request split over several writes is still one request.
  client.send("PO");
  // Without the pauses TCP could deliver the pieces together. The cuts fall inside the method and
  // inside a field name.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  client.send("ST / HTTP/1.1\r\nHo");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  client.send("st: h\r\n\r\n");
  auto split = client.read();
  ASSERT_TRUE(split);
  EXPECT_EQ(split->body, kTrue);

  // HTTP/1.0 closes by default, so the client must ask for keep-alive and the answer must confirm
  // it.
  HttpClient old;
  old.send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  auto first = old.read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->header("connection"), "keep-alive");
  old.send("POST / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  auto second = old.read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, kTrue);
}

// Requests after which the connection is closed: the answer still goes out whole first.
TEST_F(HealthHttp, AnswersThenClosesWhenTheRequestSaysSoOrCannotBeRead) {
  struct Case {
    std::string name;
    std::string request;
    int status;
    std::string_view body;
  };
  // 100 * 1024 = 102400 bytes, which is 19000 in hexadecimal, the size given in the chunked row.
  // That row sends no last chunk, so the answer has to come before the request is complete.
  const std::string bigBody(100 * 1024, 'b');
  // A body that is too long or still awaited does not change the answer, as the method has already
  // decided it. The connection must close, though, because the unread rest could not be told from
  // a next request. Where the request itself cannot be read, the status is an error and the body
  // empty.
  const Case cases[] = {
      {"connection close", "POST / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 200, kTrue},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 200, kFalse},
      {"body over the limit",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(bigBody.size()) + "\r\n\r\n" + bigBody, 200,
       kTrue},
      {"chunked body over the limit",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n19000\r\n" + bigBody, 200, kTrue},
      {"waits for 100-continue", "POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n",
       200, kTrue},
      {"garbage", "GARBAGE\r\n\r\n", 400, ""},
      {"bad content length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1x\r\n\r\n", 400, ""},
      {"bad version", "GET / HTTP/x.y\r\n\r\n", 400, ""},
      {"no path", "GET nopath HTTP/1.1\r\nHost: h\r\n\r\n", 400, ""},
      {"asterisk for GET", "GET * HTTP/1.1\r\nHost: h\r\n\r\n", 400, ""},
      {"bad chunk", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400, ""},
      {"head over the limit", "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(9000, 'x') + "\r\n\r\n", 431, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client;
    client.send(c.request);
    // Closing a socket with input still unread can make TCP reset the connection and discard an
    // answer on its way. The rows with the big body would show that as a missing or cut response.
    auto response = client.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
    EXPECT_EQ(response->header("connection"), "close");
    EXPECT_TRUE(client.closedWithin(std::chrono::seconds(5)));
  }
}

TEST_F(HealthHttp, AnswersOptionsForTheServerAsAWhole) {
  HttpClient client;
  // The asterisk is accepted for OPTIONS, whereas GET with it gets 400. The POST behind it shows
  // that the connection is kept.
  client.send("OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\nPOST / HTTP/1.1\r\nHost: h\r\n\r\n");
  auto options = client.read();
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status, 200);
  EXPECT_EQ(options->body, "");
  auto post = client.read();
  ASSERT_TRUE(post);
  EXPECT_EQ(post->body, kTrue);
}

TEST_F(HealthHttp, ServesIpv4AndIpv6) {
  for (std::string address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    HttpClient client(address);
    client.send("POST / HTTP/1.1\r\nHost: h\r\n\r\n");
    auto response = client.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, kTrue);
  }
}

TEST(HealthListen, ReturnsSilentlyWhenThePortIsTaken) {
  // Must be in place before the server process starts, and stay until the end of the test.
  TakenPort holder(AF_INET);

  TempDir dir;
  ProcessSetup launch{{TVO_HEALTH_SERVER}, {}, {}, dir / "stdout", dir / "stderr"};
  Process server = Process::start(launch);
  EXPECT_EQ(server.waitFor(std::chrono::seconds(3)), 0);
  // The whole output has to match, so the line is printed exactly once, and printed even though
  // the port could not be had. The exit status is still 0.
  EXPECT_TRUE(std::regex_match(
      readFile(dir / "stdout"),
      std::regex(R"(\[INFO\]: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d - Listening on port 8181 for health check\n)")));
  EXPECT_EQ(readFile(dir / "stderr"), "");
  // Whoever holds the port keeps it.
  HttpClient client;
  // The client has connected by now, as the kernel completes the handshake into the holder's
  // backlog, so accept finds a connection waiting.
  EXPECT_GE(::accept(holder.fd(), nullptr, nullptr), 0);
}

}  // namespace
}  // namespace tvo::test
