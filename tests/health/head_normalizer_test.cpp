// The request head normaliser on literal bytes: what the parser gets, and what is refused.
#include "health/head_normalizer.h"

#include <gtest/gtest.h>

#include <string>

namespace tvo::health {
namespace {

using State = HeadNormalizer::State;

// Feeds request heads to a HeadNormalizer and checks the state it ends in, the head it puts out
// and how much input it took. One table drives a loop that runs each row twice, in a single put()
// and then byte by byte, since a socket may cut a head anywhere. The second test goes on with the
// bytes the first head left over, so it depends on the returned count and on reset() between two
// requests.
TEST(HeadNormalizer, PutsOutTheStrictFormOrRefuses) {
  struct Case {
    std::string name;
    std::string input;
    State state;
    std::string output;  // the head with Done, the status with Refused
    // Counts input bytes, not output: the bare LF row takes 15 + 2 = 17 bytes but puts out 19,
    // because both LFs become CRLF.
    std::size_t taken;   // with Done
  };
  // The line end does not count towards the 8 KiB. The row at the limit therefore takes 8192 + 4
  // bytes, the 4 being its own CRLF and that of the empty line, and one more character in the
  // target is refused.
  const std::string longTarget(8 * 1024 - 14, 'a');  // "GET /" + target + " HTTP/1.1" = 8 KiB
  const std::string longValue(8 * 1024 - 3, 'v');    // "X: " + value = 8 KiB
  // In the row for the whole head, each field line is exactly 8192 bytes and would pass alone.
  // Together with the request line and the line ends they make 16 + 4 * 8194 + 2 = 32794 bytes,
  // more than 32 KiB (32768).
  const Case cases[] = {
      {"strict already", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", State::Done, "GET / HTTP/1.1\r\nHost: h\r\n\r\n", 27},
      {"stops after the empty line", "POST / HTTP/1.0\r\n\r\nbody", State::Done, "POST / HTTP/1.0\r\n\r\n", 19},
      {"bare LF", "POST / HTTP/1.0\n\n", State::Done, "POST / HTTP/1.0\r\n\r\n", 17},
      {"mixed line ends", "GET / HTTP/1.1\nHost: h\r\nA: b\n\r\n", State::Done,
       "GET / HTTP/1.1\r\nHost: h\r\nA: b\r\n\r\n", 31},
      {"leading empty lines", "\r\n\n\r\nGET / HTTP/1.1\r\n\r\n", State::Done, "GET / HTTP/1.1\r\n\r\n", 23},
      {"a bare CR in a field", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", State::Refused, "400 Bad Request", 0},
      {"lines ended by CR alone", "GET / HTTP/1.1\rHost: h\r\r", State::Refused, "400 Bad Request", 0},
      {"a CR before the next line's LF", "GET / HTTP/1.1\r\r\n\r\n", State::Refused, "400 Bad Request", 0},
      {"HTTP/0.9 request line", "GET /\r\n", State::Refused, "400 Bad Request", 0},
      {"no version at all", "GARBAGE\n", State::Refused, "400 Bad Request", 0},
      {"newer minor version", "GET / HTTP/1.9\r\n\r\n", State::Done, "GET / HTTP/1.1\r\n\r\n", 18},
      {"HTTP/1.0 stays", "GET / HTTP/1.0\n\n", State::Done, "GET / HTTP/1.0\r\n\r\n", 16},
      {"other shapes are the parser's", "GET / HTTP/1.10\r\n\r\n", State::Done, "GET / HTTP/1.10\r\n\r\n", 19},
      {"HTTP/2", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", State::Refused, "505 HTTP Version Not Supported", 0},
      {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", State::Refused, "505 HTTP Version Not Supported", 0},
      {"incomplete", "GET / HTTP/1.1\r\nHost: h\r\n", State::Reading, "", 0},
      {"only empty lines", "\r\n\r\n\n", State::Reading, "", 0},
      {"request line at the limit", "GET /" + longTarget + " HTTP/1.1\r\n\r\n", State::Done,
       "GET /" + longTarget + " HTTP/1.1\r\n\r\n", 8 * 1024 + 4},
      {"request line over the limit", "GET /a" + longTarget + " HTTP/1.1\r\n\r\n", State::Refused, "414 URI Too Long",
       0},
      {"unended request line over the limit", "GET /a" + longTarget + " HTTP/1.1", State::Refused, "414 URI Too Long",
       0},
      {"a bare CR before the limit is the first fault", "G\rET /a" + longTarget + " HTTP/1.1", State::Refused,
       "400 Bad Request", 0},
      {"a bare CR after the limit is not", "GET /a" + longTarget + " HTTP/1.1\rx", State::Refused, "414 URI Too Long",
       0},
      {"field line at the limit", "GET / HTTP/1.1\r\nX: " + longValue + "\r\n\r\n", State::Done,
       "GET / HTTP/1.1\r\nX: " + longValue + "\r\n\r\n", 16 + 8 * 1024 + 4},
      {"field line over the limit", "GET / HTTP/1.1\r\nX: v" + longValue + "\r\n\r\n", State::Refused,
       "431 Request Header Fields Too Large", 0},
      {"head over the limit",
       "GET / HTTP/1.1\r\nA: " + longValue + "\r\nB: " + longValue + "\r\nC: " + longValue + "\r\nD: " + longValue +
           "\r\n\r\n",
       State::Refused, "431 Request Header Fields Too Large", 0},
      {"empty lines count against the head", std::string(32 * 1024 + 1, '\n'), State::Refused,
       "431 Request Header Fields Too Large", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole, and a byte at a time: the same outcome.
    for (bool bytewise : {false, true}) {
      HeadNormalizer normalizer(HeadLimits{});
      std::size_t taken = 0;
      if (bytewise) {
        // Stops once the state leaves Reading, so bytes after the head are not offered and the sum
        // can be compared with the count from the whole input: 19 for the row with a body, whose
        // input is 23 bytes long.
        for (std::size_t i = 0; i < c.input.size() && normalizer.state() == State::Reading; ++i) {
          taken += normalizer.put(std::string_view(c.input).substr(i, 1));
        }
      } else {
        taken = normalizer.put(c.input);
      }
      // A failure here ends the whole test, not just this row, so head() and refusal() are not
      // read in an unexpected state. Rows that stay in Reading are checked by their state alone.
      ASSERT_EQ(normalizer.state(), c.state) << "bytewise " << bytewise;
      if (c.state == State::Done) {
        EXPECT_EQ(normalizer.head(), c.output);
        EXPECT_EQ(taken, c.taken);
      }
      if (c.state == State::Refused) {
        EXPECT_EQ(normalizer.refusal(), c.output);
      }
    }
  }
}

TEST(HeadNormalizer, StartsAfreshForTheNextRequest) {
  HeadNormalizer normalizer(HeadLimits{});
  const std::string_view pipelined = "GET /a HTTP/1.2\n\nPOST /b HTTP/1.1\r\n\r\n";
  // The first request is 17 bytes long but its normalised head is 19, so the next one must be
  // found with this count. Cutting at the size of head() would lose the "PO" of POST.
  std::size_t taken = normalizer.put(pipelined);
  ASSERT_EQ(normalizer.state(), State::Done);
  EXPECT_EQ(normalizer.head(), "GET /a HTTP/1.1\r\n\r\n");
  normalizer.reset();
  normalizer.put(pipelined.substr(taken));
  ASSERT_EQ(normalizer.state(), State::Done);
  EXPECT_EQ(normalizer.head(), "POST /b HTTP/1.1\r\n\r\n");
}

}  // namespace
}  // namespace tvo::health
