/*
 * Reduces each request, while Beast parses it, to the few facts its answer is chosen by. The
 * request line sets the method flags, version and route; the fields after it can only add a
 * 100-continue expectation.
 */
#include "health/request_head.h"

#include <boost/beast/core/string.hpp>

namespace tvo::health {

namespace http = boost::beast::http;

RequestHead::RequestHead(std::uint32_t headerLimit, std::uint64_t bodyLimit) {
  header_limit(headerLimit);
  body_limit(bodyLimit);
  eager(true);
}

void RequestHead::on_request_impl(http::verb, string_view methodText, string_view target,
                                  int version, error_code&) {
  // Byte for byte: "post" is another method.
  post_ = methodText == "POST";
  head_ = methodText == "HEAD";
  options_ = methodText == "OPTIONS";
  version_ = version;
  route_ = routeTarget(std::string_view(target.data(), target.size()));
}

void RequestHead::on_field_impl(http::field name, string_view, string_view value, error_code&) {
  // The value matches in any letter case, and no later Expect field clears the flag.
  if (name == http::field::expect && boost::beast::iequals(value, "100-continue")) {
    expectsContinue_ = true;
  }
}

}  // namespace tvo::health
