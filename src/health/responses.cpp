// Writes the health answers and the HTTP date, by hand and without the locale.
#include "health/responses.h"

#include <charconv>
#include <cstdio>

namespace tvo::health {

// Both views point at string literals, so they outlive the response passed in.
std::string_view encode(const ListenerJsonReponse& response) {
  return response.Success ? std::string_view(R"({"success":true})") : std::string_view(R"({"success":false})");
}

std::string httpDate(std::time_t time) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[40];
  // The tm fields index the tables from zero and count years from 1900: weekday 0, month 10 and
  // year 94 print as Sun, Nov and 1994.
  int length = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                             kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// The returned view points into text_, so it holds only until a call with another second rewrites
// it. Starting at -1 makes the first call with a present-day time format the text.
std::string_view DateText::at(std::time_t now) {
  if (now != second_) {
    second_ = now;
    text_ = httpDate(now);
  }
  return text_;
}

// Adds to whatever out already holds, so a caller reusing the string must clear it first.
void appendResponse(std::pmr::string& out, const ResponseHead& head, std::string_view date, std::string_view body,
                    bool headOnly) {
  out.append("HTTP/1.1 ").append(head.status).append("\r\n");
  if (!head.contentType.empty()) out.append("Content-Type: ").append(head.contentType).append("\r\n");
  if (!head.location.empty()) out.append("Location: ").append(head.location).append("\r\n");
  out.append("Date: ").append(date).append("\r\n");
  char length[24];
  auto [end, ec] = std::to_chars(length, length + sizeof length, body.size());
  // to_chars writes no terminator, so end marks where the digits stop; 24 bytes hold the 20 digits
  // of the largest 64-bit size.
  out.append("Content-Length: ").append(length, end).append("\r\n");
  if (head.persistence == Persistence::KeepAliveForHttp10) out.append("Connection: keep-alive\r\n");
  if (head.persistence == Persistence::Close) out.append("Connection: close\r\n");
  out.append("\r\n");
  if (!headOnly) out.append(body);
}

void appendHealthAnswer(std::pmr::string& out, Method method, Persistence persistence, std::string_view date) {
  // For HEAD the failure body is still passed in, so the head says Content-Length: 17 though no
  // body follows.
  appendResponse(out, {"200 OK", "application/json", {}, persistence}, date, encode({method == Method::Post}),
                 method == Method::Head);
}

}  // namespace tvo::health
