// The database connection against a real mariadbd: login errors, time-outs, streamed rows and closing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "db/connect.h"
#include "db/password.h"
#include "support/mariadb.h"
#include "support/process.h"
#include "support/test_ca.h"

namespace tvo::db {
namespace {

constexpr const char* kPassword = "Pw4TestOnly77";

void usePassword(const char* password) {
  ::setenv(kPasswordVariable, password, 1);
  ASSERT_TRUE(loadDatabasePassword().ok());
}

Handle connect() {
  core::Result<Handle> handle = newDB();
  if (!handle) throw std::runtime_error(handle.error().text);
  return std::move(handle).value();
}

// A listener on the database's address, 127.0.0.1:3306. The matrix runs the cases in one
// namespace: a stand-in's connection may still be in TIME_WAIT.
int listenOnDatabasePort(int backlog) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int reuse = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(3306);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, backlog) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1:3306");
  return listener;
}

// A stand-in for a server on 127.0.0.1:3306 that takes one connection, greets it naming a login
// method (offering TLS or not), answers each thing the client sends with the next reply, hangs
// up at the first thing sent after the replies have run out, and keeps every byte it received.
class FakeServer {
 public:
  FakeServer(bool offerTls, std::string method, std::vector<std::string> replies) {
    listener_ = listenOnDatabasePort(1);
    talk_ = std::thread(
        [this, hello = greeting(offerTls, method), replies = std::move(replies)] { converse(hello, replies); });
  }
  ~FakeServer() {
    if (talk_.joinable()) talk_.join();
    ::close(listener_);
  }
  // Everything the client sent, once it has hung up or gone quiet.
  const std::string& received() {
    if (talk_.joinable()) talk_.join();
    return received_;
  }

 private:
  static std::string greeting(bool offerTls, const std::string& method) {
    // Long passwords, found rows, long flag, connect with schema, protocol 4.1, transactions,
    // secure connection; plugin login with length-encoded data in the upper half.
    const unsigned lowFlags = 0xa20f | (offerTls ? 0x0800 : 0);
    std::string payload = std::string("\x0a") + "8.4.0-stand-in" + '\0' + std::string("\x01\x00\x00\x00", 4) +
                          "abcdefgh" + '\0' + static_cast<char>(lowFlags & 0xff) + static_cast<char>(lowFlags >> 8) +
                          "\xff" + std::string("\x02\x00", 2) + "\x28" + '\0' + static_cast<char>(21) +
                          std::string(10, '\0') + "ijklmnopqrst" + '\0' + method + '\0';
    return std::string{static_cast<char>(payload.size()), 0, 0, 0} + payload;
  }

  void converse(const std::string& hello, const std::vector<std::string>& replies) {
    const int peer = ::accept(listener_, nullptr, nullptr);
    if (peer < 0) return;
    ::send(peer, hello.data(), hello.size(), MSG_NOSIGNAL);
    for (std::size_t answered = 0;; ++answered) {
      pollfd watched{.fd = peer, .events = POLLIN, .revents = 0};
      if (::poll(&watched, 1, 5000) <= 0) break;
      char buffer[4096];
      const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      received_.append(buffer, static_cast<std::size_t>(got));
      if (answered == replies.size()) break;
      ::send(peer, replies[answered].data(), replies[answered].size(), MSG_NOSIGNAL);
    }
    ::close(peer);
  }

  int listener_ = -1;
  std::string received_;
  std::thread talk_;
};

int agentConnections(const test::MariaDb& db) {
  return std::stoi(*db.query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = 'tarvisto'")[0][0]);
}

TEST(NewDB, RefusedLoginsAndMissingSchemaAreServerErrors) {
  struct Case {
    const char* name;
    const char* password;
    std::function<void(test::MariaDb&)> prepare;
    const char* prefix;
  };
  const Case cases[] = {
      {"wrong password", "WrongPass9999", [](test::MariaDb&) {}, "Error 1045: "},
      {"missing schema", kPassword, [](test::MariaDb& db) { db.query("DROP DATABASE tarvisto"); }, "Error 1049: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MariaDb db(kPassword);
    c.prepare(db);
    usePassword(c.password);
    core::Result<Handle> handle = newDB();
    ASSERT_FALSE(handle.ok());
    EXPECT_EQ(handle.error().text.rfind(c.prefix, 0), 0u) << handle.error().text;
    EXPECT_EQ(handle.error().text.find(c.password), std::string::npos);
  }
}

// The connect time-out makes the library connect without blocking; the refusal must still be
// told as one (111), not as the EINPROGRESS (115) its connect() call left behind.
TEST(NewDB, ServerDownGivesTheClientsDescriptionOfARefusal) {
  usePassword(kPassword);
  core::Result<Handle> handle = newDB();
  ASSERT_FALSE(handle.ok());
  EXPECT_EQ(handle.error().text, "Can't connect to server on '127.0.0.1' (111)");
}

// TLS whenever the server offers it, so that a server requiring secure transport takes the
// agent; a server that offers none is spoken to in clear. The certificate is self-signed by a CA
// the agent does not know, as a panel's own server's usually is.
TEST(NewDB, TlsWheneverTheServerOffersIt) {
  test::TempDir files;
  const test::TlsIdentity identity = test::TestCa("panel server CA").issue({"localhost"});
  test::writeFile(files / "cert.pem", identity.certPem);
  test::writeFile(files / "key.pem", identity.keyPem);
  struct Case {
    const char* name;
    std::vector<std::string> serverOptions;
    bool encrypted;
  };
  const Case cases[] = {
      {"no TLS offered", {"--skip-ssl"}, false},
      {"secure transport required",
       {"--ssl-cert=" + (files / "cert.pem"), "--ssl-key=" + (files / "key.pem"), "--require-secure-transport=ON"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MariaDb db(kPassword, c.serverOptions);
    usePassword(kPassword);
    Handle handle = connect();
    core::Result<QueryResult> rows = handle.query("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    ASSERT_TRUE(rows.ok()) << rows.error().text;
    ASSERT_TRUE(*rows->next());
    EXPECT_EQ(!rows->column(1)->empty(), c.encrypted) << *rows->column(1);
  }
}

// The password never crosses in clear: a server that offers TLS gets nothing of the login before
// a handshake, and one whose handshake fails gets no login at all; a server without TLS that asks
// caching_sha2_password for the full password gets a request for its public key, not the password.
TEST(NewDB, ThePasswordNeverCrossesInClear) {
  struct Case {
    const char* name;
    bool offerTls;
    std::vector<std::string> replies;
  };
  const Case cases[] = {
      {"TLS offered, then no TLS handshake", true, {"HTTP/1.0 400 Bad Request\r\n\r\n"}},
      {"no TLS, full password asked for", false, {std::string("\x02\x00\x00\x02\x01\x04", 6)}},
  };
  usePassword(kPassword);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(c.offerTls, "caching_sha2_password", c.replies);
    core::Result<Handle> handle = newDB();
    ASSERT_FALSE(handle.ok());
    const std::string& received = server.received();
    EXPECT_EQ(received.find(kPassword), std::string::npos);
    if (c.offerTls) {
      EXPECT_EQ(received.find("tarvisto"), std::string::npos) << handle.error().text;
    }
  }
}

// PARSEC (MariaDB 11.6+) is accepted like ed25519 where the client library has its plugin
// (Connector/C 3.4 and later): asked to switch to it, the client answers with its first step (an
// empty packet asking for the salt) instead of refusing the method.
TEST(NewDB, ParsecIsAcceptedWhereTheLibraryHasIt) {
  const char* pluginDir = std::getenv("MARIADB_PLUGIN_DIR");
  const std::string plugin =
      std::string(pluginDir ? pluginDir : "/usr/lib/x86_64-linux-gnu/libmariadb3/plugin") + "/parsec.so";
  if (::access(plugin.c_str(), R_OK) != 0) GTEST_SKIP() << "this client library has no " << plugin;
  usePassword(kPassword);
  const std::string switchToParsec = std::string("\xfe") + "parsec" + '\0' + std::string(32, 's');
  FakeServer server(false, "mysql_native_password",
                    {std::string{static_cast<char>(switchToParsec.size()), 0, 0, 2} + switchToParsec});
  core::Result<Handle> handle = newDB();
  ASSERT_FALSE(handle.ok());
  const std::string& received = server.received();
  const std::string askForSalt("\x00\x00\x00\x03", 4);
  ASSERT_GE(received.size(), askForSalt.size()) << handle.error().text;
  EXPECT_EQ(received.substr(received.size() - askForSalt.size()), askForSalt) << handle.error().text;
}

// A peer that takes the TCP connection but never greets must not hang the job for ever; the
// wait for its greeting, which tells whether to use TLS, ends with the connect time-out.
TEST(NewDB, SilentServerEndsInTheConnectTimeOut) {
  const int listener = listenOnDatabasePort(4);
  usePassword(kPassword);
  auto start = std::chrono::steady_clock::now();
  core::Result<Handle> handle = newDB();
  auto took = std::chrono::steady_clock::now() - start;
  ::close(listener);
  ASSERT_FALSE(handle.ok());
  EXPECT_LT(took, std::chrono::seconds(40)) << handle.error().text;
  EXPECT_EQ(handle.error().text, "Can't connect to server on '127.0.0.1' (110)");
}

TEST(Handle, InsertsAndStreamsRowsWithNullsAndColumnNames) {
  test::MariaDb db(kPassword);
  // The panel's schema forbids NULL in these columns; the handle must still carry one through.
  db.query(
      "ALTER TABLE domain MODIFY php_version VARCHAR(16) NULL, MODIFY application VARCHAR(64) NULL;"
      "INSERT INTO domain (created_at, domain_name, php_version, application) VALUES "
      "('2024-03-07 09:05:00', 'a.example', '8.2', NULL), ('2024-03-08 10:00:00', 'b.example', NULL, 'wp')");
  usePassword(kPassword);
  Handle handle = connect();
  {
    core::Result<QueryResult> inserted =
        handle.query("INSERT INTO server_cpu (created_at, value) VALUES ('2024-03-07 09:05:00', '13')");
    ASSERT_TRUE(inserted.ok()) << inserted.error().text;
    EXPECT_EQ(inserted->columnCount(), 0u);
    EXPECT_FALSE(*inserted->next());
  }
  core::Result<QueryResult> rows =
      handle.query("SELECT created_at, domain_name, php_version, application FROM domain ORDER BY id");
  ASSERT_TRUE(rows.ok()) << rows.error().text;
  ASSERT_EQ(rows->columnCount(), 4u);
  EXPECT_EQ(rows->columnName(1), "domain_name");
  std::vector<std::vector<std::optional<std::string>>> seen;
  for (;;) {
    core::Result<bool> more = rows->next();
    ASSERT_TRUE(more.ok()) << more.error().text;
    if (!*more) break;
    auto& row = seen.emplace_back();
    for (std::size_t i = 0; i < rows->columnCount(); ++i) {
      std::optional<std::string_view> value = rows->column(i);
      row.push_back(value ? std::optional<std::string>(*value) : std::nullopt);
    }
  }
  using R = std::vector<std::optional<std::string>>;
  EXPECT_EQ(seen, (std::vector<R>{R{"2024-03-07 09:05:00", "a.example", "8.2", std::nullopt},
                                  R{"2024-03-08 10:00:00", "b.example", std::nullopt, "wp"}}));
  EXPECT_EQ(db.query("SELECT created_at, value FROM server_cpu"), (test::Rows{{"2024-03-07 09:05:00", "13"}}));
}

TEST(Handle, TextArrivesAsStoredFourByteCharactersIncluded) {
  test::MariaDb db(kPassword);
  const std::string stored = "Jos\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80";
  db.query("INSERT INTO config (name, value) VALUES ('edition', '" + stored + "')");
  usePassword(kPassword);
  Handle handle = connect();
  core::Result<QueryResult> rows = handle.query("SELECT value, @@character_set_client FROM config");
  ASSERT_TRUE(rows.ok()) << rows.error().text;
  ASSERT_TRUE(*rows->next());
  EXPECT_EQ(rows->column(0), stored);
  EXPECT_EQ(rows->column(1), "utf8mb4");
}

TEST(Handle, ServerErrorsCarryNumberAndMessage) {
  test::MariaDb db(kPassword);
  db.query("DROP TABLE server_load_average");
  usePassword(kPassword);
  Handle handle = connect();
  core::Result<QueryResult> result = handle.query(
      "INSERT INTO server_load_average (created_at, period, value) VALUES ('2024-03-07 09:05:00', '1', '0.50')");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, "Error 1146: Table 'tarvisto.server_load_average' doesn't exist");
}

// The end of the rows and a connection lost while streaming must not look alike.
TEST(Handle, LosingTheConnectionWhileStreamingIsAnError) {
  test::MariaDb db(kPassword);
  usePassword(kPassword);
  Handle handle = connect();
  core::Result<QueryResult> rows = handle.query("SELECT a.seq, b.seq FROM seq_1_to_100000 a, seq_1_to_100 b");
  ASSERT_TRUE(rows.ok()) << rows.error().text;
  ASSERT_TRUE(*rows->next());
  db.query("KILL CONNECTION " +
           *db.query("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'tarvisto'")[0][0]);
  core::Result<bool> more = true;
  std::size_t count = 1;
  while (more.ok() && *more) {
    more = rows->next();
    ++count;
  }
  ASSERT_FALSE(more.ok()) << "the stream ended cleanly after " << count << " of 10000000 rows";
  EXPECT_FALSE(more.error().text.empty());
}

TEST(Handle, ClosingLeavesNoConnectionOpen) {
  test::MariaDb db(kPassword);
  usePassword(kPassword);
  {
    Handle handle = connect();
    core::Result<QueryResult> rows = handle.query("SELECT name FROM config");
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(agentConnections(db), 1);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (agentConnections(db) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(agentConnections(db), 0);
}

}  // namespace
}  // namespace tvo::db
