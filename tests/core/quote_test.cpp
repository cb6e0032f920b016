// What a peer sent, quoted into an error line: nothing in it can break the line or pass for an escape.
#include "core/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace tvo::core {
namespace {

TEST(PrintableTest, EscapesWhatCouldBreakALogLine) {
  EXPECT_EQ(printable("/ok?a=b"), "/ok?a=b");
  EXPECT_EQ(printable(std::string("a\r\nb\\\x01\xC3\xA9\x7F", 9)), "a\\x0d\\x0ab\\x5c\\x01\\xc3\\xa9\\x7f");
}

}  // namespace
}  // namespace tvo::core
