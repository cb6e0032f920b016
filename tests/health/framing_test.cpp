// How the listener frames requests on one connection: each row is the exact bytes a client
// sends, the statuses it gets back in order, and whether the connection is closed after them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "health/client.h"
#include "health/server_fixture.h"

namespace tvo::test {
namespace {

using namespace std::chrono_literals;

// Plays a table of raw requests against one running HealthServer, with a new connection for each
// row. rows() builds the bytes from a few shared pieces, and many rows put a further request
// behind the message under test, so a server that ends that message in the wrong place gives an
// additional or different status. The test compares the statuses, the Connection header of the
// last response and what the socket does afterwards, so an announced close and a real one must
// agree.
struct Row {
  std::string name;
  std::string bytes;
  // An interim 100 would be read as a status of its own, so {200, 200} after Expect: 100-continue
  // also says that none was sent. Empty where the server still waits for a body and owes no
  // answer.
  std::vector<int> statuses;
  bool closed;
  bool bytewise = false;  // sent a byte per write
};

// Put after a message, it shows whether the server went on: "chunked" expects {200, 200}, "chunked
// twice" {400} alone, with this request left unanswered.
const std::string kGet = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";

// The rows over a limit each aim at one. "GET /", 8192 letters and " HTTP/1.1" make a request line
// of 5 + 8192 + 9 = 8206 bytes. The 32 KiB row has five field lines of 7003 bytes, each under
// 8192, that add up to 35015, over 32768.
std::vector<Row> rows() {
  // Complete, Host included, so a server that took the refused request's body for a new request
  // would answer it and add a status.
  const std::string smuggled = "POST /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  // One chunk of five bytes, then the last chunk without trailers. Beside Content-Length: 5 it can
  // be read two ways: as five plain bytes, the body would end after "5\r\nhe" and leave "llo" to
  // start the next request.
  const std::string chunks = "5\r\nhello\r\n0\r\n\r\n";
  // Each field passed in must bring its own CRLF, since only the empty line that ends the head is
  // added here; the caller appends the body.
  auto post = [](const std::string& fields) { return "POST / HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n"; };
  return {
      // Transfer-Encoding: only exactly "chunked" frames a body; the body of a refused request
      // is never read as a request.
      {"identity", post("Transfer-Encoding: identity\r\n") + smuggled, {400}, true},
      {"xchunked", post("Transfer-Encoding: xchunked\r\n") + smuggled, {400}, true},
      {"chunked, identity", post("Transfer-Encoding: chunked, identity\r\n") + smuggled, {400}, true},
      {"chunked twice", post("Transfer-Encoding: chunked, chunked\r\n") + chunks + kGet, {400}, true},
      {"identity in a second field",
       post("Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n") + smuggled,
       {400},
       true},
      {"chunked with a parameter", post("Transfer-Encoding: chunked;x=1\r\n") + chunks + kGet, {400}, true},
      {"gzip, chunked", post("Transfer-Encoding: gzip, chunked\r\n") + chunks + kGet, {501}, true},
      {"chunked and Content-Length",
       post("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n") + chunks + kGet,
       {400},
       true},
      {"Content-Length and chunked",
       post("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n") + chunks + kGet,
       {400},
       true},
      {"chunked in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks, {400}, true},
      {"chunked", post("Transfer-Encoding: Chunked\r\n") + chunks + kGet, {200, 200}, false},
      {"chunk extensions and trailers",
       post("Transfer-Encoding: chunked\r\n") + "5;a=1;b=\"x\"\r\nhello\r\n0;c\r\nX-Trailer: t\r\n\r\n" + kGet,
       {200, 200},
       false},
      {"two different Content-Lengths", post("Content-Length: 1\r\nContent-Length: 2\r\n") + "ab", {400}, true},
      {"bad chunk size", post("Transfer-Encoding: chunked\r\n") + "zz\r\n", {400}, true},
      // Folded lines (obs-fold): refused in the two fields that frame the body, which a peer that
      // does not unfold would read another way; unfolded anywhere else.
      {"folded Transfer-Encoding", post("Transfer-Encoding:\r\n chunked\r\n") + chunks + kGet, {400}, true},
      {"folded Content-Length", post("content-length: 2\r\n\t\r\n") + "{}" + kGet, {400}, true},
      {"folded other field", post("X-Note: a\r\n b\r\nContent-Length: 2\r\n") + "{}" + kGet, {200, 200}, false},
      // Host.
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n" + kGet, {400}, true},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n" + kGet, {400}, true},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", {200}, true},
      {"Host with a space", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n" + kGet, {400}, true},
      {"Host with a slash", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n" + kGet, {400}, true},
      {"Host with user information", "GET / HTTP/1.1\r\nHost: u@h\r\n\r\n" + kGet, {400}, true},
      {"Host with a port that is no number", "GET / HTTP/1.1\r\nHost: h:x\r\n\r\n" + kGet, {400}, true},
      {"Host in HTTP/1.0 too", "GET / HTTP/1.0\r\nHost: a b\r\n\r\n", {400}, true},
      {"Hosts of every form",
       "GET / HTTP/1.1\r\nHost: h.example:8181\r\n\r\n"
       "GET / HTTP/1.1\r\nHost: [::1]:8181\r\n\r\nGET / HTTP/1.1\r\nHost: 10.0.0.1\r\n\r\n"
       "GET / HTTP/1.1\r\nHost: \r\n\r\nGET / HTTP/1.1\r\nHost: x%41_~!$&'()*+,;=\r\n\r\n",
       {200, 200, 200, 200, 200},
       false},
      {"Host with an IPv6 address not in brackets", "GET / HTTP/1.1\r\nHost: ::1\r\n\r\n", {400}, true},
      {"Host with a bad IPv6 address", "GET / HTTP/1.1\r\nHost: [::g]\r\n\r\n", {400}, true},
      // Expect: 100-continue.
      {"100-continue with the body sent",
       post("Expect: 100-continue\r\nContent-Length: 2\r\n") + "{}" + kGet,
       {200, 200},
       false},
      {"100-continue waiting for its body", post("Expect: 100-continue\r\nContent-Length: 2\r\n"), {200}, true},
      {"100-continue means nothing in HTTP/1.0",
       "POST / HTTP/1.0\r\nConnection: keep-alive\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n",
       {},
       false},
      // Tolerance.
      {"empty lines before a request", "\r\n\n\r\n" + kGet + "\r\n" + kGet, {200, 200}, false},
      {"a CRLF after a body", post("Content-Length: 2\r\n") + "{}\r\n" + kGet, {200, 200}, false},
      {"bare LF, HTTP/1.0", "POST / HTTP/1.0\n\n", {200}, true},
      {"bare LF, kept alive", "POST / HTTP/1.1\nHost: h\n\nGET / HTTP/1.1\nHost: h\n\n", {200, 200}, false},
      {"HTTP/1.2 is HTTP/1.1", "GET / HTTP/1.2\r\nHost: h\r\n\r\n" + kGet, {200, 200}, false},
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", {505}, true},
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", {505}, true},
      {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", {505}, true},
      {"malformed version", "GET / HTTP/1.10\r\nHost: h\r\n\r\n", {400}, true},
      // Malformed bytes.
      {"NUL in a field", "GET / HTTP/1.1\r\nHost: h\r\nX: a" + std::string(1, '\0') + "b\r\n\r\n", {400}, true},
      {"NUL in the target", "GET /a" + std::string(1, '\0') + " HTTP/1.1\r\nHost: h\r\n\r\n", {400}, true},
      {"bare CR", "GET / HTTP/1.1\r\nHost: h\rX: y\r\n\r\n", {400}, true},
      {"lines ended by CR alone", "GET / HTTP/1.1\rHost: h\r\r", {400}, true},
      {"HTTP/0.9 request line", "GET /\r\n", {400}, true},
      // Targets.
      {"absolute form without a path", "GET http://x HTTP/1.1\r\nHost: x\r\n\r\n" + kGet, {200, 200}, false},
      // Pipelining and pieces.
      {"pipelined", kGet + post("Content-Length: 3\r\n") + "abc" + kGet, {200, 200, 200}, false},
      {"byte by byte", post("Transfer-Encoding: chunked\r\n") + chunks + "\r\n" + kGet, {200, 200}, false, true},
      {"a refused head byte by byte", post("Transfer-Encoding: identity\r\n") + smuggled, {400}, true, true},
      // Limits.
      {"request line over 8 KiB", "GET /" + std::string(8 * 1024, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n", {414}, true},
      {"field line over 8 KiB",
       "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(8 * 1024, 'x') + "\r\n\r\n",
       {431},
       true},
      {"head over 32 KiB",
       "GET / HTTP/1.1\r\nHost: h\r\nA: " + std::string(7000, 'a') + "\r\nB: " + std::string(7000, 'b') +
           "\r\nC: " + std::string(7000, 'c') + "\r\nD: " + std::string(7000, 'd') +
           "\r\nE: " + std::string(7000, 'e') + "\r\n\r\n",
       {431},
       true},
      {"long lines within the limits",
       "GET / HTTP/1.1\r\nHost: h\r\nA: " + std::string(7000, 'a') + "\r\nB: " + std::string(7000, 'b') + "\r\n\r\n" +
           kGet,
       {200, 200},
       false},
  };
}

TEST(HealthFraming, AnswersEachConnectionAsItsBytesSay) {
  // Must be up before the first HttpClient, whose constructor connects.
  HealthServer server;
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    HttpClient client;
    if (row.bytewise) {
      // Separate sends let the server meet a request broken off at any point, even inside a CRLF
      // or a field name.
      for (char byte : row.bytes) client.send(std::string_view(&byte, 1));
    } else {
      client.send(row.bytes);
    }
    std::vector<int> statuses;
    bool announcedClose = false;
    while (statuses.size() < row.statuses.size()) {
      auto response = client.read();
      // The list stays short and fails the comparison below.
      if (!response) break;
      statuses.push_back(response->status);
      // Overwritten by each response, so the last one counts; with no response it stays false.
      announcedClose = response->header("connection") == "close";
    }
    // Nothing more comes: no answer to bytes that are not a request.
    if (statuses.size() == row.statuses.size() && client.read(false, 300ms)) statuses.push_back(-1);
    // An answer beyond the expected ones was added as -1, so {400} would become {400, -1} and
    // differ.
    EXPECT_EQ(statuses, row.statuses);
    EXPECT_EQ(announcedClose, row.closed);
    // A close is reported as soon as it is seen, so the 3000 ms run out only when it fails to
    // come, while a connection that stays open costs the whole 200 ms. A close met during the
    // extra read still counts, since the end of the stream can be read again.
    EXPECT_EQ(client.closedWithin(row.closed ? 3000ms : 200ms), row.closed);
  }
}

}  // namespace
}  // namespace tvo::test
