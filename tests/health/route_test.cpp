// Request-target routing: path cleaning, which targets are served or redirected, and the Location sent.
#include "health/route.h"

#include <gtest/gtest.h>

namespace tvo::health {
namespace {

TEST(CleanPath, CollapsesDropsResolvesAndKeepsTheTrailingSlash) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a", "/a"},
      {"//", "/"},
      {"//a", "/a"},
      {"/a//b", "/a/b"},
      {"/./x", "/x"},
      {"/.", "/"},
      {"/a/.", "/a"},
      {"/a/./", "/a/"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"/a/../b", "/b"},
      {"/a/b/../../c/", "/c/"},
      {"/a/b/", "/a/b/"},
      {"/..a/.b/", "/..a/.b/"},
      {"/a/...", "/a/..."},
      // Escaped dots are dots; nothing else is decoded.
      {"/%2e%2e/x", "/x"},
      {"/a/%2E/b", "/a/b"},
      {"/a/.%2e", "/"},
      {"/a/%2e./", "/"},
      {"/%2e%2e%2e", "/%2e%2e%2e"},
      {"/%2ex", "/%2ex"},
      {"/%2", "/%2"},
      {"/%2F/", "/%2F/"},
  };
  for (auto [path, clean] : cases) {
    EXPECT_EQ(cleanPath(path), clean) << path;
    EXPECT_EQ(isCleanPath(path), path == clean) << path;
  }
}

TEST(RouteTarget, ServesCleanPathsAndRedirectsOthersKeepingTheQuery) {
  using Kind = Route::Kind;
  struct Case {
    std::string_view target;
    Kind kind;
    std::string_view location;
  };
  const Case cases[] = {
      {"/", Kind::Serve, ""},
      {"/health?x=/../y", Kind::Serve, ""},
      {"//a", Kind::Redirect, "/a"},
      {"/./x", Kind::Redirect, "/x"},
      {"/a/../b?q=1", Kind::Redirect, "/b?q=1"},
      {"/a//?q=1&r=%2F", Kind::Redirect, "/a/?q=1&r=%2F"},
      // An escaped slash stays escaped: decoded, this would send the client to another host.
      {"/%2F%2Fevil.example/./", Kind::Redirect, "/%2F%2Fevil.example/"},
      {"/%2e%2e/x", Kind::Redirect, "/x"},
      // Bytes a browser could misread are escaped in the Location.
      {"//\\evil.example", Kind::Redirect, "/%5Cevil.example"},
      {"/a/./\"<>?x=`{}", Kind::Redirect, "/a/%22%3C%3E?x=%60%7B%7D"},
      {"/./\xC3\xA9#f", Kind::Redirect, "/%C3%A9%23f"},
      {"http://host:8181/a", Kind::Serve, ""},
      {"HTTPS://host/a/../b?q", Kind::Redirect, "/b?q"},
      {"http://host", Kind::Serve, ""},
      {"http://host?q=1", Kind::Serve, ""},
      {"http:///a", Kind::Invalid, ""},
      {"*", Kind::Asterisk, ""},
      {"host:443", Kind::Invalid, ""},
      {"a/b", Kind::Invalid, ""},
      {"", Kind::Invalid, ""},
  };
  for (const Case& c : cases) {
    Route route = routeTarget(c.target);
    EXPECT_EQ(route.kind, c.kind) << c.target;
    EXPECT_EQ(route.location, c.location) << c.target;
  }
}

}  // namespace
}  // namespace tvo::health
