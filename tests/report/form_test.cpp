// The upload's form body: which bytes stay as they are, which become "+" or %XX.
#include "report/form.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tvo::report {
namespace {

TEST(ReportText, FormEncoding) {
  const struct {
    std::string_view json;
    std::string_view body;
  } cases[] = {
      {"", "payload="},
      {"2021-01-02 03:04:05", "payload=2021-01-02+03%3A04%3A05"},
      {"a b+c~d%e \xc3\xa9", "payload=a+b%2Bc~d%25e+%C3%A9"},
      {"AZaz09-_.~", "payload=AZaz09-_.~"},
      {"{}[]\":,\\&=\x7f", "payload=%7B%7D%5B%5D%22%3A%2C%5C%26%3D%7F"},
      {std::string_view("\x00\n\xff", 3), "payload=%00%0A%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(formBody(c.json), c.body) << c.json;
}

}  // namespace
}  // namespace tvo::report
