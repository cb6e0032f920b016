// The collector address parser: addresses accepted and refused, and redirect Locations.
#include "report/collector_url.h"

#include <gtest/gtest.h>

#include <string>

#include "core/quote.h"

namespace tvo::report {
namespace {

struct ParseCase {
  std::string input;
  std::string host, port, authority, target;  // all empty: an error is expected
};

TEST(CollectorUrlTest, ParsesHttpsAddressesAndRefusesTheRest) {
  const ParseCase cases[] = {
      {"https://collector.tarvisto.example/", "collector.tarvisto.example", "443", "collector.tarvisto.example", "/"},
      {"https://collector.tarvisto.example", "collector.tarvisto.example", "443", "collector.tarvisto.example", "/"},
      {"HTTPS://c.example:8443/in?x=1#frag", "c.example", "8443", "c.example:8443", "/in?x=1"},
      {"https://c.example:443/", "c.example", "443", "c.example:443", "/"},
      {"https://c.example:00443/", "c.example", "443", "c.example:00443", "/"},
      {"https://127.0.0.1:9/", "127.0.0.1", "9", "127.0.0.1:9", "/"},
      {"https://[::1]:8443/", "::1", "8443", "[::1]:8443", "/"},
      {"https://c.example?q", "c.example", "443", "c.example", "/?q"},
      {"https://c.example/a/./b/../c", "c.example", "443", "c.example", "/a/c"},
      {"https://c.example/%7E/caf\xC3\xA9|", "c.example", "443", "c.example", "/%7E/caf%C3%A9%7C"},
      {"http://c.example/", "", "", "", ""},
      {"ftp://c.example/", "", "", "", ""},
      {"c.example/", "", "", "", ""},
      {"https:c.example/", "", "", "", ""},
      {"https:///", "", "", "", ""},
      {"https://:443/", "", "", "", ""},
      {"https://user:secret@c.example/", "", "", "", ""},
      {"https://c.example:/", "", "", "", ""},
      {"https://c.example:0/", "", "", "", ""},
      {"https://c.example:65536/", "", "", "", ""},
      {"https://c.example:44x/", "", "", "", ""},
      {"https://[::1/", "", "", "", ""},
      {"https://[::1]x/", "", "", "", ""},
      {"https://c.ex%61mple/", "", "", "", ""},
      {"https://c.example/a b", "", "", "", ""},
      {"https://c.example/\r\nX-Injected: 1", "", "", "", ""},
      {std::string("https://c.example/\0", 19), "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(core::printable(c.input));
    auto url = parseCollectorUrl(c.input);
    if (c.host.empty()) {
      EXPECT_FALSE(url.ok());
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error().text;
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->authority, c.authority);
    EXPECT_EQ(url->target, c.target);
  }
}

TEST(CollectorUrlTest, ResolvesLocationsAgainstTheRequestAddress) {
  auto base = parseCollectorUrl("https://c.example:8443/in/box?q=1");
  ASSERT_TRUE(base.ok());
  const std::pair<std::string, std::string> cases[] = {
      {"https://other.example/x", "https://other.example/x"},
      {"//other.example:9443/x?y", "https://other.example:9443/x?y"},
      {"/next", "https://c.example:8443/next"},
      {"next?z=2", "https://c.example:8443/in/next?z=2"},
      {"../up", "https://c.example:8443/up"},
      {"../../../../above", "https://c.example:8443/above"},
      {"./", "https://c.example:8443/in/"},
      {"?r=3", "https://c.example:8443/in/box?r=3"},
      {"#only-fragment", "https://c.example:8443/in/box?q=1"},
      {"", "https://c.example:8443/in/box?q=1"},
      {"/a/b/../c/./d#f", "https://c.example:8443/a/c/d"},
      // Whether a request may go to http is the exchange's decision, made with the method.
      {"http://c.example/plain", "http://c.example/plain"},
      {"HTTP://c.example:8080", "http://c.example:8080/"},
      // The agent has no credentials: they are dropped, never sent.
      {"//user@other.example/", "https://other.example/"},
      {"https://user:p%40ss@other.example:9/x", "https://other.example:9/x"},
      {"http://a@b@other.example/", "http://other.example/"},
      {"https://user@/x", ""},
      {"ftp://c.example/", ""},
      {"javascript:alert(1)", ""},
      {"/a\tb", ""},
  };
  for (const auto& [location, expected] : cases) {
    SCOPED_TRACE(core::printable(location));
    auto url = resolveLocation(*base, location);
    if (expected.empty()) {
      EXPECT_FALSE(url.ok());
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error().text;
    EXPECT_EQ(url->text(), expected);
  }
}

TEST(CollectorUrlTest, PlainHttpHasItsOwnDefaultPortAndRelativeReferencesStayOnIt) {
  auto plain = parseCollectorUrl("https://c.example/");
  ASSERT_TRUE(plain.ok());
  plain = resolveLocation(*plain, "http://user:pw@c.example/in");
  ASSERT_TRUE(plain.ok()) << plain.error().text;
  EXPECT_FALSE(plain->tls);
  EXPECT_EQ(plain->port, "80");
  EXPECT_EQ(plain->authority, "c.example");
  auto relative = resolveLocation(*plain, "//other.example/x");
  ASSERT_TRUE(relative.ok());
  EXPECT_EQ(relative->text(), "http://other.example/x");
}

}  // namespace
}  // namespace tvo::report
