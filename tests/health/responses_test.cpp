// The health answers byte for byte: the JSON, the HTTP date and whole responses.
#include "health/responses.h"

#include <gtest/gtest.h>

namespace tvo::health {
namespace {

// Builds whole answers in memory and compares them with literal bytes, so a changed header order,
// spacing or length shows. Each call appends to a fresh string, and the time is passed in, which
// keeps the expected texts fixed.
std::pmr::string healthAnswer(Method method, Persistence persistence, std::string_view date) {
  std::pmr::string out;
  appendHealthAnswer(out, method, persistence, date);
  return out;
}

TEST(HealthResponses, ExactTexts) {
  EXPECT_EQ(encode({true}), R"({"success":true})");
  EXPECT_EQ(encode({false}), R"({"success":false})");
  EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(httpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");

  // One DateText serves all three answers, twice for the same second and then for the next, so a
  // stale text would show in the last one.
  DateText date;
  EXPECT_EQ(healthAnswer(Method::Post, Persistence::KeepAlive, date.at(784111777)),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Length: 16\r\n\r\n"
            R"({"success":true})");
  // HEAD gets no body, yet Content-Length is 17, the size of the {"success":false} that
  // Method::Other gets below.
  EXPECT_EQ(healthAnswer(Method::Head, Persistence::KeepAliveForHttp10, date.at(784111777)),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Length: 17\r\n"
            "Connection: keep-alive\r\n\r\n");
  // The next second brings a new Date.
  EXPECT_EQ(healthAnswer(Method::Other, Persistence::Close, date.at(784111778)),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
            "Date: Sun, 06 Nov 1994 08:49:38 GMT\r\nContent-Length: 17\r\n"
            "Connection: close\r\n\r\n"
            R"({"success":false})");

  // With no body, Content-Length: 0 is still sent: on a kept connection the client needs it to see
  // where the response ends.
  std::pmr::string redirect;
  appendResponse(redirect, {"301 Moved Permanently", {}, "/b?q=1", Persistence::KeepAlive},
                 "Sun, 06 Nov 1994 08:49:37 GMT", {}, false);
  EXPECT_EQ(redirect,
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /b?q=1\r\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace tvo::health
