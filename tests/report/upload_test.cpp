// The upload against a real TLS collector: the exact request, redirects, trust, errors and the time limit.
#include "report/upload.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <sys/mount.h>

#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "report/tls_client.h"
#include "support/namespaces.h"
#include "support/process.h"
#include "support/silent_name_server.h"
#include "support/tls_collector.h"

namespace tvo::report {
namespace {

using test::Reply;
using test::respond;
using test::TlsCollector;

constexpr const char* kFormBody = "payload=%7B%22server%22%3A%7B%22cpu%22%3A2%7D%2C%22n%22%3A%22a+b%2Bc%25%C3%A9%22%7D";

// Each test runs in a process of its own, so the trusted CA can go through the environment the
// way a deployment's would.
class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writeFile(dir / "ca.pem", ca.certPem());
    setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
    // The upload connects directly whatever the environment says; nothing listens here.
    for (const char* proxy : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      setenv(proxy, "http://127.0.0.1:9/", 1);
  }

  test::TempDir dir;
  test::TestCa ca;
};

std::string head(const std::string& requestLine, const std::string& host, const std::string& extra) {
  return requestLine + "\r\nHost: " + host +
         "\r\nUser-Agent: Tarvisto\r\nContent-Type: application/x-www-form-urlencoded\r\n" + extra +
         "Accept-Encoding: gzip\r\n\r\n";
}

std::string postHead(const std::string& target, const std::string& host, const std::string& referer = {}) {
  std::string extra = "Content-Length: " + std::to_string(std::string(kFormBody).size()) + "\r\nConnection: close\r\n";
  if (!referer.empty()) extra += "Referer: " + referer + "\r\n";
  return head("POST " + target + " HTTP/1.1", host, extra);
}

TEST_F(UploadTest, SendsExactlyTheRequestHeadAndBody) {
  struct Case {
    std::uint16_t port;
    std::string url;  // "*" stands for the collector's port
    std::string host;
  };
  const Case cases[] = {
      {0, "https://localhost:*/", "localhost:*"},
      {443, "https://localhost/", "localhost"},
      {443, "https://localhost:443/", "localhost:443"},
  };
  for (const auto& c : cases) {
    TlsCollector collector(ca.issue(), {respond(200, "ok")}, c.port);
    auto withPort = [&](std::string text) {
      if (auto star = text.find('*'); star != std::string::npos)
        text.replace(star, 1, std::to_string(collector.port()));
      return text;
    };
    SCOPED_TRACE(withPort(c.url));
    auto status = upload(withPort(c.url), kFormBody);
    ASSERT_TRUE(status.ok()) << status.error().text;
    auto requests = collector.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].head, postHead("/", withPort(c.host)));
    EXPECT_EQ(requests[0].body, kFormBody);
  }
}

TEST_F(UploadTest, SeeOtherBecomesGetWithoutBodyCarryingReferer) {
  TlsCollector collector(ca.issue(), {respond(302, "moved", {"Location: /next?x=1"}), respond(200)});
  ASSERT_TRUE(upload(collector.url(), kFormBody).ok());
  auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::string host = "localhost:" + std::to_string(collector.port());
  EXPECT_EQ(requests[1].head,
            head("GET /next?x=1 HTTP/1.1", host, "Connection: close\r\nReferer: " + collector.url() + "\r\n"));
  EXPECT_EQ(requests[1].body, "");
}

TEST_F(UploadTest, TemporaryRedirectRepeatsThePost) {
  // Two collectors: the redirect names the second one's port, which exists only once it listens.
  TlsCollector collector(ca.issue(), {});
  std::string again = "https://127.0.0.1:" + std::to_string(collector.port()) + "/again";
  TlsCollector front(ca.issue(), {respond(307, "", {"Location: " + again})});
  ASSERT_TRUE(upload(front.url(), kFormBody).ok());
  ASSERT_EQ(front.requests().size(), 1u);
  auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head, postHead("/again", "127.0.0.1:" + std::to_string(collector.port()), front.url()));
  EXPECT_EQ(requests[0].body, kFormBody);
}

TEST_F(UploadTest, AnswersEndTheExchangeAsTheirHeadsSay) {
  auto found = respond(302, "", {"Location: /hop"});
  // Cookies and policy headers of 24 KiB, three times the parser's default limit.
  std::vector<std::string> bulky(24, "Set-Cookie: c=" + std::string(1000, 'v'));
  auto withBulk = [&bulky](std::vector<std::string> lines) {
    lines.insert(lines.end(), bulky.begin(), bulky.end());
    return lines;
  };
  struct Case {
    const char* name;
    std::vector<Reply> script;
    std::size_t requests;
    std::string error;  // empty: success; otherwise the error's text after "Post https://localhost:<port>"
  };
  const Case cases[] = {
      {"ten redirects", {found, found, found, found, found, found, found, found, found, found, respond(204)}, 11, ""},
      {"eleven redirects", {found}, 11, "/hop: stopped after 10 redirects"},
      {"301 without Location", {respond(301, "gone")}, 1, "/: 301 response without Location"},
      {"303 with empty Location", {respond(303, "", {"Location: "})}, 1, "/: 303 response without Location"},
      {"307 without Location is final", {respond(307, "here")}, 1, ""},
      {"308 repeats the post", {respond(308, "", {"Location: /b"}), respond(200)}, 2, ""},
      {"500 with a body is final", {respond(500, std::string(100000, 'e'))}, 1, ""},
      {"1xx is skipped",
       {Reply{"HTTP/1.1 100 Continue\r\n\r\n" + respond(302, "", {"Location: /c"}).bytes}, respond(200)},
       2,
       ""},
      {"redirect elsewhere than http or https is refused",
       {respond(301, "", {"Location: ftp://localhost/plain"})},
       1,
       "/: invalid Location \"ftp://localhost/plain\": scheme \"ftp\" refused, only https and http are followed"},
      {"24 KiB of headers", {respond(200, "ok", bulky)}, 1, ""},
      {"redirect with 24 KiB of headers", {respond(302, "", withBulk({"Location: /big"})), respond(200)}, 2, ""},
      {"head over 1 MiB",
       {respond(200, "", std::vector<std::string>(1100, bulky[0]))},
       1,
       "/: read response head: header limit exceeded"},
      // The peer, not the agent, would decide the length of the fatal line.
      {"Location of 1 MiB",
       {respond(302, "", {"Location: /" + std::string(1000000, 'a')})},
       1,
       "/: read response head: field value too large"},
      {"Location of 60 KB",
       {respond(302, "", {"Location: /" + std::string(60000, 'a')})},
       1,
       "/: Location \"/" + std::string(255, 'a') + "... (cut, 60001 bytes in all)\" refused: longer than 8192 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsCollector collector(ca.issue(), c.script);
    auto status = upload(collector.url(), kFormBody);
    EXPECT_EQ(collector.requests().size(), c.requests);
    if (c.error.empty()) {
      EXPECT_TRUE(status.ok()) << status.error().text;
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().text, "Post https://localhost:" + std::to_string(collector.port()) + c.error);
    }
  }
}

// A Location within the limit is followed whole, and the address of the next request is quoted cut.
TEST_F(UploadTest, ALongLocationIsFollowedButQuotedCut) {
  const std::string target = "/" + std::string(8000, 'b');
  TlsCollector collector(ca.issue(), {respond(302, "", {"Location: " + target}), respond(301, "gone")});
  auto status = upload(collector.url(), kFormBody);
  auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].head.rfind("GET " + target + " HTTP/1.1\r\n", 0), 0u);
  ASSERT_FALSE(status.ok());
  const std::string next = "https://localhost:" + std::to_string(collector.port()) + target;
  EXPECT_EQ(status.error().text, "Post " + next.substr(0, 256) + "... (cut, " + std::to_string(next.size()) +
                                     " bytes in all): 301 response without Location");
}

TEST_F(UploadTest, OnlyRequestsWithoutTheReportFollowARedirectToPlainHttp) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> front;  // status and Location; "*" stands for the plain listener's port
    std::vector<std::string> plainHeads;             // the request heads the plain listener reads
    std::string error;  // empty: success; otherwise what follows "Post https://localhost:<front port>/"
  };
  const Case cases[] = {
      {"302 to http",
       {{302, "http://127.0.0.1:*/plain"}},
       {head("GET /plain HTTP/1.1", "127.0.0.1:*", "Connection: close\r\n")},
       ""},
      {"307 to http",
       {{307, "http://127.0.0.1:*/plain"}},
       {},
       ": 307 redirect to http://127.0.0.1:*/plain refused: it would send the report unencrypted"},
      {"308 to http",
       {{308, "http://127.0.0.1:*/plain"}},
       {},
       ": 308 redirect to http://127.0.0.1:*/plain refused: it would send the report unencrypted"},
      {"303, then 307 to http",
       {{303, "/b"}, {307, "http://127.0.0.1:*/plain"}},
       {head("GET /plain HTTP/1.1", "127.0.0.1:*", "Connection: close\r\n")},
       ""},
      {"credentials in the Location",
       {{301, "http://user:secret@127.0.0.1:*/in"}},
       {head("GET /in HTTP/1.1", "127.0.0.1:*", "Connection: close\r\n")},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsCollector plain(test::PlainHttp{}, {respond(200, "thanks")});
    auto withPort = [&plain](std::string text) {
      if (auto star = text.find('*'); star != std::string::npos) text.replace(star, 1, std::to_string(plain.port()));
      return text;
    };
    std::vector<Reply> script;
    for (const auto& [status, location] : c.front)
      script.push_back(respond(status, "", {"Location: " + withPort(location)}));
    TlsCollector front(ca.issue(), script);
    auto status = upload(front.url(), kFormBody);
    if (c.error.empty()) {
      EXPECT_TRUE(status.ok()) << status.error().text;
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().text, "Post " + front.url() + withPort(c.error));
    }
    auto requests = plain.requests();
    ASSERT_EQ(requests.size(), c.plainHeads.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].head, withPort(c.plainHeads[i]));
      EXPECT_EQ(requests[i].body, "");
    }
  }
}

TEST_F(UploadTest, CredentialsInALocationAreDroppedOverHttpsToo) {
  TlsCollector collector(ca.issue(), {});
  std::string host = "localhost:" + std::to_string(collector.port());
  TlsCollector front(ca.issue(), {respond(307, "", {"Location: https://user:secret@" + host + "/in"})});
  ASSERT_TRUE(upload(front.url(), kFormBody).ok());
  auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head, postHead("/in", host, front.url()));
}

TEST_F(UploadTest, OnlyACertificateForTheHostFromATrustedAuthorityIsAccepted) {
  test::TestCa stranger("unknown CA");
  struct Case {
    const char* name;
    test::TlsIdentity identity;
    std::string host;
    std::string verifyReason;  // empty: accepted
  };
  const Case cases[] = {
      {"host name", ca.issue(), "localhost", ""},
      {"IP address", ca.issue(), "127.0.0.1", ""},
      {"unknown authority", stranger.issue(), "localhost", "unable to get local issuer certificate"},
      {"other host name", ca.issue({"other.tarvisto.example"}), "localhost", "hostname mismatch"},
      {"name but no IP entry", ca.issue({"localhost"}), "127.0.0.1", "IP address mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsCollector collector(c.identity, {respond(200)});
    auto status = upload(collector.url(c.host), kFormBody);
    if (c.verifyReason.empty()) {
      EXPECT_TRUE(status.ok()) << status.error().text;
      EXPECT_EQ(collector.requests().size(), 1u);
      continue;
    }
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text.rfind("Post " + collector.url(c.host) + ": TLS handshake: ", 0), 0u)
        << status.error().text;
    EXPECT_NE(status.error().text.find(c.verifyReason), std::string::npos) << status.error().text;
    EXPECT_TRUE(collector.requests().empty());
  }
}

TEST_F(UploadTest, TrustComesFromSslCertFile) {
  TlsCollector collector(ca.issue(), {respond(200)});
  unsetenv("SSL_CERT_FILE");
  EXPECT_FALSE(upload(collector.url(), kFormBody).ok());
  EXPECT_TRUE(collector.requests().empty());
}

TEST_F(UploadTest, FailsBeforeAnyConnectionWithTheAddressAndCause) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://collector.tarvisto.example/", "Post http://collector.tarvisto.example/: scheme \"http\" refused"},
      {"https://no-such-host.invalid/", "Post https://no-such-host.invalid/: resolve: "},
      {"https://127.0.0.1:1/", "Post https://127.0.0.1:1/: connect: Connection refused"},
  };
  for (const auto& [url, prefix] : cases) {
    auto status = upload(url, kFormBody);
    ASSERT_FALSE(status.ok()) << url;
    EXPECT_EQ(status.error().text.rfind(prefix, 0), 0u) << status.error().text;
  }
}

std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// The lookup's socket pair and the connections are closed on every way out, the lookup thread's
// end once that thread is done.
TEST_F(UploadTest, LeavesNoDescriptorBehind) {
  TlsCollector collector(ca.issue(), {respond(200)});
  const std::size_t before = openDescriptors();
  EXPECT_TRUE(upload(collector.url(), kFormBody).ok());
  EXPECT_FALSE(upload("https://127.0.0.1:1/", kFormBody).ok());
  EXPECT_FALSE(upload("https://no-such-host.invalid/", kFormBody).ok());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (openDescriptors() != before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(openDescriptors(), before);
}

// A host name longer than SNI allows is refused by OpenSSL itself, whose reason must survive.
TEST(TlsPeerCheck, ARefusedSettingKeepsOpenSslsReason) {
  auto context = makeTlsContext();
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.native_handle()), &SSL_free);
  ASSERT_NE(ssl, nullptr);
  const auto status = expectPeer(ssl.get(), std::string(300, 'a') + ".example");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text.rfind("cannot set up the TLS peer check: error:", 0), 0u) << status.error().text;
  EXPECT_NE(status.error().text.find("servername"), std::string::npos) << status.error().text;
}

// Boost 1.83 words TLS errors and thrown errors differently from 1.74 ("(SSL routines)",
// "[asio.ssl:167772321]"); the agent's lines keep OpenSSL's and the system's own words on both.
TEST(TlsErrorWords, AreTheSameWhateverTheBoostVersion) {
  makeTlsContext();  // OpenSSL loads its reason texts with the first context, as the agent's always is
  const boost::system::error_code verify(static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED)),
                                         boost::asio::error::get_ssl_category());
  const boost::system::error_code refused(ECONNREFUSED, boost::system::system_category());
  EXPECT_EQ(errorReason(verify), "certificate verify failed");
  EXPECT_EQ(errorReason(refused), "Connection refused");
  EXPECT_EQ(errorReason(boost::asio::ssl::error::stream_truncated), "stream truncated");
  EXPECT_EQ(faultReason(boost::system::system_error(verify, "context")), "context: certificate verify failed");
  EXPECT_EQ(faultReason(boost::system::system_error(refused, "connect")), "connect: Connection refused");
  EXPECT_EQ(faultReason(boost::system::system_error(refused)), "Connection refused");
  EXPECT_EQ(faultReason(std::runtime_error("no words of Boost's")), "no words of Boost's");
}

// OpenSSL reads its configuration once per process, so a configuration under which the TLS library
// cannot set up (no provider of algorithms) is given to a fresh run of this test alone.
TEST(UploadSetUpTest, ATlsLibraryThatCannotSetUpIsAnErrorNotAFault) {
  if (const char* resultPath = std::getenv("TVO_UPLOAD_RESULT")) {
    auto status = upload("https://127.0.0.1:1/", kFormBody);
    test::writeFile(resultPath, status.ok() ? "ok" : status.error().text);
    return;
  }
  test::TempDir dir;
  test::writeFile(
      dir / "openssl.cnf",
      "openssl_conf = init\n[init]\nproviders = providers\n[providers]\nnull = null\n[null]\nactivate = 1\n");
  test::ProcessSetup launch;
  launch.argv = {"/proc/self/exe", "--gtest_filter=UploadSetUpTest.ATlsLibraryThatCannotSetUpIsAnErrorNotAFault"};
  launch.extraEnv = {"OPENSSL_CONF=" + (dir / "openssl.cnf"), "TVO_UPLOAD_RESULT=" + (dir / "result")};
  ASSERT_EQ(test::runToEnd(launch), 0);
  EXPECT_EQ(test::readFile(dir / "result"), "Post https://127.0.0.1:1/: TLS set-up: context: library has no ciphers");
}

// Waiting out the limit takes 30 s, so each case is a test of its own that ctest can run in parallel.
struct SlowCase {
  const char* name;
  std::vector<Reply> script;
  std::string error;  // empty: success; otherwise what follows "Post https://localhost:<port>"
};

void PrintTo(const SlowCase& slowCase, std::ostream* out) { *out << slowCase.name; }

class UploadTimeLimitTest : public UploadTest, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(UploadTimeLimitTest, OneLimitCoversTheWholeExchange) {
  TlsCollector collector(ca.issue(), GetParam().script);
  auto started = std::chrono::steady_clock::now();
  auto status = upload(collector.url(), kFormBody);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GE(seconds, 29.0);
  EXPECT_LE(seconds, 40.0);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(status.ok()) << status.error().text;
  } else {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text, "Post https://localhost:" + std::to_string(collector.port()) + GetParam().error);
  }
}

// The system resolver would wait 90 s here; Asio's own resolver thread would hold the upload that long.
TEST_F(UploadTest, ANameServerThatNeverAnswersEndsAtTheTimeLimit) {
  ASSERT_TRUE(test::inPrivateNamespaces()) << test::kNeedsPrivateNamespaces;
  test::SilentNameServer nameServer;
  test::writeFile(dir / "resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:3\n");
  ASSERT_EQ(::mount((dir / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
  ASSERT_TRUE(test::mountHosts(dir / "hosts", "127.0.0.1 localhost\n"));
  auto started = std::chrono::steady_clock::now();
  auto status = upload("https://collector.tarvisto.example/", kFormBody);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GE(seconds, 29.0);
  EXPECT_LE(seconds, 31.0);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text,
            "Post https://collector.tarvisto.example/: resolve: no answer within the time limit of 30 s");
  EXPECT_GT(nameServer.queries(), 0);
}

const std::string kNoAnswer = ": read response head: no answer within the time limit of 30 s";

INSTANTIATE_TEST_SUITE_P(
    Cases, UploadTimeLimitTest,
    ::testing::Values(
        SlowCase{"NoAnswer", {Reply{"", Reply::Then::Hold}}, "/" + kNoAnswer},
        SlowCase{"OnlyAnInterimAnswer", {Reply{"HTTP/1.1 100 Continue\r\n\r\n", Reply::Then::Hold}}, "/" + kNoAnswer},
        // Per-request limits would let this run for 50 s.
        SlowCase{"RedirectTargetSilent",
                 {Reply{respond(307, "", {"Location: /slow"}).bytes, Reply::Then::Close, std::chrono::seconds(20)},
                  Reply{"", Reply::Then::Hold}},
                 "/slow" + kNoAnswer},
        SlowCase{"BodyStillArriving",
                 {Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", Reply::Then::Trickle}},
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tvo::report
