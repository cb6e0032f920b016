// The listener as real clients meet it: HAProxy's health checks, curl on a kept connection, and
// nginx as a reverse proxy that keeps its upstream connection. Each runs from a temporary
// configuration inside this test's private namespace and is killed with the test.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "health/client.h"
#include "health/server_fixture.h"

namespace tvo::test {
namespace {

using namespace std::chrono_literals;

// Debian's packages; launched without a search of PATH.
constexpr const char* kCurl = "/usr/bin/curl";
constexpr const char* kHaproxy = "/usr/sbin/haproxy";
constexpr const char* kNginx = "/usr/sbin/nginx";

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// What a command prints on standard output; fails the test when it does not end well.
std::string outputOf(std::vector<std::string> argv) {
  TempDir dir;
  EXPECT_EQ(runToEnd({argv, {}, {}, dir / "out", dir / "err"}, 20s), 0) << readFile(dir / "err");
  return readFile(dir / "out");
}

// One command on HAProxy's stats socket; its answer.
std::string askHaproxy(const std::string& socketPath, const std::string& command) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, command.data(), command.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(command.size())) {
    char chunk[4096];
    for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, got);
  }
  ::close(fd);
  return answer;
}

struct ServerState {
  std::string status;       // "UP", "DOWN"
  std::string checkStatus;  // "L7OK", "L7RSP", ... "INI" before the first check
  std::string lastCheck;    // HAProxy's words for the last check
};

// The servers of every backend by backend name, from "show stat" (CSV with a "# " header).
std::map<std::string, ServerState> haproxyServers(const std::string& socketPath) {
  std::vector<std::string> lines = split(askHaproxy(socketPath, "show stat\n"), '\n');
  std::map<std::string, ServerState> servers;
  if (lines.empty() || lines[0].rfind("# ", 0) != 0) return servers;
  std::vector<std::string> header = split(lines[0].substr(2), ',');
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> fields = split(lines[i], ',');
    std::map<std::string, std::string> row;
    for (std::size_t f = 0; f < header.size() && f < fields.size(); ++f) row[header[f]] = fields[f];
    if (row["svname"] != "agent") continue;
    servers[row["pxname"]] = {row["status"], row["check_status"], row["last_chk"]};
  }
  return servers;
}

TEST(HealthRealClients, HaproxyHttpCheckSeesPostUpAndGetDown) {
  HealthServer server;
  TempDir dir;
  const std::string socketPath = dir / "stats.sock";
  // The same expectation for every backend: the true answer. Only a POST gets it.
  const std::string check =
      "  http-check expect string '{\"success\":true}'\n"
      "  server agent 127.0.0.1:8181 check inter 200ms rise 1 fall 1\n";
  writeFile(dir / "haproxy.cfg",
            "global\n  stats socket " + socketPath +
                " level admin\n"
                "defaults\n  mode http\n  timeout connect 1s\n  timeout client 5s\n  timeout server 5s\n"
                "backend post_http10\n  option httpchk POST /\n" +
                check +
                "backend post_http11\n  option httpchk\n"
                "  http-check send meth POST uri /health ver HTTP/1.1 hdr Host agent\n" +
                check +
                "backend expect_http11\n  option httpchk\n"
                "  http-check send meth POST uri / ver HTTP/1.1 hdr Host agent hdr Expect 100-continue"
                " body {}\n" +
                check + "backend get\n  option httpchk GET /\n" + check);
  Process haproxy =
      Process::start({{kHaproxy, "-db", "-f", dir / "haproxy.cfg"}, {}, {}, dir / "haproxy.out", dir / "haproxy.err"});

  // Wait until every server has been checked and HAProxy has acted on the result: it records a
  // check's outcome before it moves the server UP or DOWN, so the two can disagree for a moment.
  // With rise 1 and fall 1 the first check decides.
  auto settled = [](const ServerState& state) {
    if (state.checkStatus == "INI" || state.checkStatus.empty()) return false;
    return state.status == (state.checkStatus == "L7OK" ? "UP" : "DOWN");
  };
  std::map<std::string, ServerState> servers;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    servers = haproxyServers(socketPath);
    bool checked = servers.size() == 4;
    for (const auto& [name, state] : servers) checked = checked && settled(state);
    if (checked || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(servers.size(), 4u) << readFile(dir / "haproxy.out") << readFile(dir / "haproxy.err");
  for (const auto& [name, state] : servers) {
    std::printf("haproxy backend %s: %s, check %s (%s)\n", name.c_str(), state.status.c_str(),
                state.checkStatus.c_str(), state.lastCheck.c_str());
  }
  EXPECT_EQ(servers["post_http10"].status, "UP");
  EXPECT_EQ(servers["post_http10"].checkStatus, "L7OK");
  EXPECT_EQ(servers["post_http11"].status, "UP");
  EXPECT_EQ(servers["post_http11"].checkStatus, "L7OK");
  EXPECT_EQ(servers["expect_http11"].status, "UP");
  EXPECT_EQ(servers["expect_http11"].checkStatus, "L7OK");
  EXPECT_EQ(servers["get"].status, "DOWN");
  EXPECT_EQ(servers["get"].checkStatus, "L7RSP");  // answered, but not with the true answer
}

// "%{http_code} %{num_connects}" after each body: curl's count of new connections per transfer.
const std::string kCurlReport = "|%{http_code} %{num_connects}\n";

TEST(HealthRealClients, CurlKeepsOneConnectionForSeveralRequests) {
  HealthServer server;
  const std::string url = "http://127.0.0.1:8181";
  std::string out =
      outputOf({kCurl, "-s", "-w", kCurlReport, "-X", "POST", url + "/", url + "/a?b=c", "--next", "-w", kCurlReport,
                url + "/metrics", "--next", "-w", kCurlReport, "-H", "Transfer-Encoding: chunked", "--data-binary",
                "{\"x\":1}", url + "/chunked",
                // An absolute target without a path is "/": served, not redirected.
                "--next", "-w", kCurlReport, "--request-target", "http://x", "-X", "POST", url + "/",
                // Expect means nothing in HTTP/1.0: the body is read, the connection kept.
                "--next", "-w", kCurlReport, "-0", "-H", "Connection: keep-alive", "-H", "Expect: 100-continue",
                "--data-binary", "{}", url + "/expect", "--next", "-w", kCurlReport, "-X", "POST", url + "/last"});
  std::printf("curl saw:\n%s", out.c_str());
  EXPECT_EQ(out,
            "{\"success\":true}|200 1\n"
            "{\"success\":true}|200 0\n"
            "{\"success\":false}|200 0\n"
            "{\"success\":true}|200 0\n"
            "{\"success\":true}|200 0\n"
            "{\"success\":true}|200 0\n"
            "{\"success\":true}|200 0\n");
}

// Established connections whose local port is the health port: the server's side of each.
int healthConnections() {
  int count = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "01" && local.size() > 5 && local.substr(local.size() - 5) == ":1FF5") ++count;
    }
  }
  return count;
}

TEST(HealthRealClients, NginxReverseProxyKeepsItsUpstreamConnection) {
  HealthServer server;
  TempDir dir;
  writeFile(dir / "nginx.conf", "daemon off;\nmaster_process off;\nuser root;\npid " + dir / "nginx.pid" +
                                    ";\n"
                                    "error_log " +
                                    dir / "error.log" +
                                    ";\nevents { worker_connections 64; }\n"
                                    "http {\n  access_log off;\n"
                                    "  client_body_temp_path " +
                                    dir / "body" + ";\n  proxy_temp_path " + dir / "proxy" +
                                    ";\n"
                                    "  fastcgi_temp_path " +
                                    dir / "fastcgi" + ";\n  uwsgi_temp_path " + dir / "uwsgi" +
                                    ";\n"
                                    "  scgi_temp_path " +
                                    dir / "scgi" +
                                    ";\n"
                                    "  upstream agent { server 127.0.0.1:8181; keepalive 4; }\n"
                                    "  server {\n    listen 127.0.0.1:8080;\n"
                                    "    location / { proxy_pass http://agent; proxy_http_version 1.1;"
                                    " proxy_set_header Connection \"\"; }\n  }\n}\n");
  Process nginx = Process::start({{kNginx, "-p", dir.path(), "-e", dir / "error.log", "-c", dir / "nginx.conf"},
                                  {},
                                  {},
                                  dir / "nginx.out",
                                  dir / "nginx.err"});
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    try {
      HttpClient probe("127.0.0.1", 8080);
      up = true;
    } catch (const std::runtime_error&) {
      std::this_thread::sleep_for(50ms);
    }
  }
  ASSERT_TRUE(up) << readFile(dir / "error.log");

  // Each curl is a new client connection to nginx; nginx forwards all of them on one.
  const std::string url = "http://127.0.0.1:8080";
  std::vector<std::pair<std::vector<std::string>, std::string>> requests = {
      {{"-X", "POST", url + "/"}, "{\"success\":true}|200"},
      {{url + "/status"}, "{\"success\":false}|200"},
      {{"-H", "Transfer-Encoding: chunked", "--data-binary", "{\"x\":1}", url + "/chunked"}, "{\"success\":true}|200"},
      {{"-X", "PUT", "--data-binary", "abc", url + "/put"}, "{\"success\":false}|200"},
      {{"-I", url + "/head"}, ""},
      {{"-H", "Expect: 100-continue", "--data-binary", "{}", url + "/expect"}, "{\"success\":true}|200"},
      {{"--path-as-is", "-X", "POST", url + "/a/../b"}, "|301"},
  };
  for (auto& [arguments, expected] : requests) {
    std::vector<std::string> argv = {kCurl, "-s", "-w", "|%{http_code}"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string out = outputOf(argv);
    std::printf("through nginx, curl %s: %s\n", arguments.back().c_str(), out.substr(0, out.find('\r')).c_str());
    if (!expected.empty()) {
      EXPECT_EQ(out, expected);
    } else {
      EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;  // HEAD: the headers only
      EXPECT_NE(out.find("Content-Length: 17\r\n"), std::string::npos) << out;
    }
  }
  const int connections = healthConnections();
  std::printf("connections nginx holds to the listener: %d\n", connections);
  EXPECT_EQ(connections, 1);
}

}  // namespace
}  // namespace tvo::test
