// The Host field's syntax: which values name a host (and port) and which are refused.
#include "health/host_field.h"

#include <gtest/gtest.h>

namespace tvo::health {
namespace {

// Runs isHostField over a table of values with the verdict expected for each. An empty value and
// an empty port both pass. An IPv6 address needs its brackets, because outside them a colon starts
// the port, and a zone after the address is refused even there.
TEST(HostField, TakesUriHostsWithAnOptionalPortOnly) {
  const std::pair<std::string_view, bool> cases[] = {
      {"example.com", true},
      {"example.com:8181", true},
      {"10.0.0.1:80", true},
      {"", true},
      {"h:", true},
      {"x%41y", true},
      {"a_b~c-d!$&'()*+,;=", true},
      {"[::1]", true},
      {"[::1]:8181", true},
      {"[::ffff:10.0.0.1]", true},
      {"[v1.a:b]", true},
      {"[V1F.x]", true},
      {"a b", false},
      {"a/b", false},
      {"u@h", false},
      {"h:x", false},
      {"h:80:80", false},
      {"x%4", false},
      {"x%zz", false},
      {"::1", false},
      {"[::1", false},
      {"[::g]", false},
      {"[::1]x", false},
      {"[fe80::1%25eth0]", false},
      {"[v.x]", false},
      {"[v1.]", false},
      {"[]", false},
      {"h\t", false},
      {"\xC3\xA9", false},
  };
  // The value is printed on failure because it is the only thing that tells the rows apart.
  for (auto [value, valid] : cases) EXPECT_EQ(isHostField(value), valid) << value;
}

}  // namespace
}  // namespace tvo::health
