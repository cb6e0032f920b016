// The bytes the health endpoint sends: its JSON answer, the HTTP date, and whole responses built ahead.
#pragma once

#include <array>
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

// The health answers, built once a second (when the Date changes) and reused for every request
// in between, so that answering allocates nothing. The views stay valid until the next call.
class HealthResponses {
 public:
  // FailureWithoutBody answers a HEAD request: the failure's head, its body left out.
  enum class Kind { Success, Failure, FailureWithoutBody };
  std::string_view get(Kind kind, Persistence persistence, std::time_t now);
  // The Date text for responses built elsewhere.
  std::string_view date(std::time_t now);

 private:
  void rebuild(std::time_t now);
  std::time_t second_ = -1;
  std::string date_;
  std::array<std::pmr::string, 9> texts_;
};

}  // namespace tvo::health
