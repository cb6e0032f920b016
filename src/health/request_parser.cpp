// Keeps what the health answer depends on from a request head, and refuses framing we cannot trust.
#include "health/request_parser.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include "health/host_field.h"

namespace tvo::health {

namespace http = boost::beast::http;

RequestParser::RequestParser(std::uint32_t headerLimit, std::uint64_t bodyLimit, std::pmr::memory_resource* memory)
    : memory_(memory), route_{Route::Kind::Invalid, std::pmr::string(memory)} {
  header_limit(headerLimit);
  body_limit(bodyLimit);
  eager(true);
}

void RequestParser::on_request_impl(http::verb, string_view methodText, string_view target, int version, error_code&) {
  method_ = methodText == "POST"      ? Method::Post
            : methodText == "HEAD"    ? Method::Head
            : methodText == "OPTIONS" ? Method::Options
                                      : Method::Other;
  version_ = version;
  route_ = routeTarget(std::string_view(target.data(), target.size()), memory_);
}

void RequestParser::on_field_impl(http::field name, string_view, string_view value, error_code&) {
  switch (name) {
    case http::field::expect:
      // HTTP/1.0 has no interim answers: there the field means nothing.
      if (!http10() && boost::beast::iequals(value, "100-continue")) expectsContinue_ = true;
      break;
    case http::field::host:
      ++hosts_;
      if (!isHostField(std::string_view(value.data(), value.size()))) badHost_ = true;
      break;
    case http::field::transfer_encoding:
      addTransferCodings(value);
      break;
    default:
      break;
  }
}

// A list of codings, empty elements and spaces around them ignored; Beast has already refused
// the field beside a Content-Length, or after a field that ended in "chunked".
void RequestParser::addTransferCodings(string_view value) {
  transferEncoding_ = true;
  http::opt_token_list codings(value);
  // Parameters ("chunked;x=1") or stray characters: not a list we can trust.
  if (!http::validate_list(codings)) malformedCodings_ = true;
  for (auto coding : codings) {
    chunkedBeforeLast_ = chunkedBeforeLast_ || lastCodingChunked_;
    lastCodingChunked_ = boost::beast::iequals(coding, "chunked");
    ++codings_;
  }
}

std::string_view RequestParser::refusal() const {
  constexpr std::string_view kBadRequest = "400 Bad Request";
  if (badHost_ || hosts_ > 1 || (hosts_ == 0 && !http10())) return kBadRequest;
  if (!transferEncoding_) return {};
  // HTTP/1.0 has no transfer codings: a client that sends one cannot be trusted with the length.
  // Without "chunked" last the body has no length we could find; "chunked" twice is not a
  // coding either.
  if (http10() || malformedCodings_ || !lastCodingChunked_ || chunkedBeforeLast_) {
    return kBadRequest;
  }
  // "gzip, chunked" is framed soundly but is a coding we do not implement.
  if (codings_ > 1) return "501 Not Implemented";
  return {};
}

void RequestParser::on_header_impl(error_code& ec) {
  if (!refusal().empty()) ec = http::error::bad_transfer_encoding;
}

}  // namespace tvo::health
