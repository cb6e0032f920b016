// The bytes the health endpoint sends: its JSON answer, the HTTP date and whole responses.
#pragma once

#include <ctime>
#include <memory_resource>
#include <string>
#include <string_view>

namespace tvo::health {

// The health-check answer record: true exactly for the method "POST".
struct ListenerJsonReponse {
  bool Success = false;
};

// Compact JSON: {"success":true} (16 bytes) or {"success":false} (17 bytes).
std::string_view encode(const ListenerJsonReponse& response);

// "Sun, 06 Nov 1994 08:49:37 GMT", the HTTP date of a UTC time, without the locale.
std::string httpDate(std::time_t time);

// The Date text of the current second, made again only when the second changes.
class DateText {
 public:
  std::string_view at(std::time_t now);

 private:
  std::time_t second_ = -1;
  std::string text_;
};

// The methods the answers tell apart, byte for byte: "post" is another method.
enum class Method { Post, Head, Options, Other };

// What the response tells the client about the connection.
enum class Persistence {
  KeepAlive,           // HTTP/1.1 default: nothing to say
  KeepAliveForHttp10,  // an HTTP/1.0 client that asked to keep the connection
  Close,
};

struct ResponseHead {
  std::string_view status;       // "200 OK"
  std::string_view contentType;  // omitted when empty
  std::string_view location;     // omitted when empty
  Persistence persistence = Persistence::KeepAlive;
};

// Appends a complete HTTP/1.1 response; with headOnly the body is left out but its length stays.
void appendResponse(std::pmr::string& out, const ResponseHead& head, std::string_view date, std::string_view body,
                    bool headOnly);

// Appends the health answer to a request of this method: success for POST; a HEAD request gets
// the failure's head, its body left out.
void appendHealthAnswer(std::pmr::string& out, Method method, Persistence persistence, std::string_view date);

}  // namespace tvo::health
