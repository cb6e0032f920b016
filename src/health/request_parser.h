// The health server's request parser: only what the answer depends on, and nothing allocated.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <memory_resource>
#include <string_view>

#include "health/responses.h"
#include "health/route.h"

namespace tvo::health {

// Beast's request parser, keeping of a request only what the answer depends on: the method,
// how the target routes, the version, an Expect, and whether its framing can be trusted. Fields
// are looked at as they pass and the body is dropped, so parsing allocates nothing (except the
// Location of a redirect).
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  // The Location of a redirect is kept in `memory`.
  RequestParser(std::uint32_t headerLimit, std::uint64_t bodyLimit, std::pmr::memory_resource* memory);

  Method method() const { return method_; }
  bool http10() const { return version_ < 11; }
  bool expectsContinue() const { return expectsContinue_; }
  const Route& route() const { return route_; }
  // Once the fields have been read: the status that refuses a request whose body cannot be
  // framed safely, or whose Host is missing, doubled or no host; empty when there is none. The
  // connection is closed after it, so a body that might be another request is never read as one.
  std::string_view refusal() const;

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb method, string_view methodText, string_view target, int version,
                       error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field name, string_view nameText, string_view value, error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void addTransferCodings(string_view value);
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override { return body.size(); }
  void on_finish_impl(error_code&) override {}

  std::pmr::memory_resource* memory_;
  Route route_;
  int version_ = 11;
  Method method_ = Method::Other;
  bool expectsContinue_ = false;
  int hosts_ = 0;
  bool badHost_ = false;
  // Transfer-Encoding, all its fields read as one list.
  bool transferEncoding_ = false;
  bool lastCodingChunked_ = false;
  bool chunkedBeforeLast_ = false;
  bool malformedCodings_ = false;
  int codings_ = 0;
};

}  // namespace tvo::health
