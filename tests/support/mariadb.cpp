// A throwaway mariadbd per test, copied from a datadir template made once per build tree to start fast.
#include "support/mariadb.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <mysql.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/test_ca.h"

namespace tvo::test {
namespace {

namespace fs = std::filesystem;

// The options of the template's install and of every server, the scripts' throwaway servers' too.
const std::string kDefaultsFile = "--defaults-file=" TVO_SOURCE_DIR "/scripts/lib/throwaway-db.cnf";

std::string program(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"}) {
    std::string path = std::string(dir) + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  throw std::runtime_error(name + " not found; install mariadb-server-core");
}

// The template is made once per build tree; the lock keeps parallel tests from racing on it.
std::string templateDir() {
  const std::string dir = TVO_MARIADB_TEMPLATE_DIR;
  int lock = ::open((dir + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + dir + ".lock");
  std::unique_ptr<int, void (*)(int*)> unlock(&lock, [](int* fd) { ::close(*fd); });
  if (fs::exists(dir)) return dir;
  std::string building = dir + ".new";
  fs::remove_all(building);
  const TempDir scratch;
  ProcessSetup launch;
  launch.argv = {program("mariadb-install-db"), kDefaultsFile, "--datadir=" + building, "--tmpdir=" + scratch.path()};
  launch.stdoutPath = dir + ".install.log";
  launch.stderrPath = dir + ".install.log";
  if (runToEnd(launch) != 0) throw std::runtime_error("mariadb-install-db failed, see " + launch.stdoutPath);
  fs::rename(building, dir);
  return dir;
}

// The client library the test runs against (a test of the library matrix names the directory it
// must come from): a library path that silently missed would test Debian 12's library twice.
void checkClientLibrary() {
  const char* expected = std::getenv(kClientLibraryVariable);
  if (expected == nullptr) return;
  Dl_info loaded{};
  if (::dladdr(reinterpret_cast<void*>(&mysql_init), &loaded) == 0 || loaded.dli_fname == nullptr ||
      fs::path(loaded.dli_fname).parent_path() != fs::path(expected)) {
    throw std::runtime_error(std::string("the client library was loaded from ") +
                             (loaded.dli_fname ? loaded.dli_fname : "?") + ", not from " + expected +
                             " (run scripts/fetch-client-library.sh)");
  }
}

// The server's TLS: by default none (the options file says --skip-ssl), with the server-TLS
// variable set a certificate of a CA that no client knows, as a panel's own server's usually is.
// Options of the test itself come later and take precedence.
std::vector<std::string> tlsOptions(const TempDir& dir) {
  if (std::getenv(kServerTlsVariable) == nullptr) return {};
  const TlsIdentity identity = TestCa("panel server CA").issue({"localhost"});
  writeFile(dir / "server-cert.pem", identity.certPem);
  writeFile(dir / "server-key.pem", identity.keyPem);
  return {"--ssl-cert=" + (dir / "server-cert.pem"), "--ssl-key=" + (dir / "server-key.pem")};
}

struct Connection {
  MYSQL* mysql = mysql_init(nullptr);
  ~Connection() { mysql_close(mysql); }
  bool open(const std::string& socket) {
    return mysql_real_connect(mysql, "localhost", "root", nullptr, nullptr, 0, socket.c_str(),
                              CLIENT_MULTI_STATEMENTS) != nullptr;
  }
};

}  // namespace

MariaDb::MariaDb(const std::string& password, const std::vector<std::string>& serverOptions)
    : socket_(dir_ / "mysqld.sock"), errorLog_(dir_ / "error.log") {
  checkClientLibrary();
  std::string data = dir_ / "data";
  fs::copy(templateDir(), data, fs::copy_options::recursive);
  ProcessSetup launch;
  launch.argv = {program("mariadbd"),
                 kDefaultsFile,
                 "--datadir=" + data,
                 "--socket=" + socket_,
                 "--pid-file=" + (dir_ / "mysqld.pid"),
                 "--log-error=" + errorLog_};
  // A temporary table's file is named after the server's PID, the same for every server in a PID
  // namespace of its own: in a shared /tmp two of them would delete each other's.
  launch.argv.push_back("--tmpdir=" + dir_.path());
  const std::vector<std::string> tls = tlsOptions(dir_);
  launch.argv.insert(launch.argv.end(), tls.begin(), tls.end());
  launch.argv.insert(launch.argv.end(), serverOptions.begin(), serverOptions.end());
  server_.emplace(Process::start(launch));

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    if (!server_->running()) throw std::runtime_error("mariadbd ended at start:\n" + readFile(errorLog_));
    if (Connection probe; probe.open(socket_)) break;
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("mariadbd did not start in 30 s");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // The schema, its tables and the login are made as the demo and the benches make theirs.
  ProcessSetup panel;
  panel.argv = {"/bin/sh", TVO_SOURCE_DIR "/deploy/create-panel-db.sh", "--no-defaults", "--socket=" + socket_, "-u",
                "root"};
  panel.extraEnv = {"TVO_DB_PASSWORD=" + password};
  panel.stdoutPath = panel.stderrPath = dir_ / "panel.log";
  if (runToEnd(panel) != 0) throw std::runtime_error("create-panel-db.sh failed:\n" + readFile(panel.stdoutPath));
}

MariaDb::~MariaDb() {
  // The datadir is thrown away, so there is nothing for a clean shutdown to save.
  if (server_) {
    server_->signal(SIGKILL);
    server_->waitFor(std::chrono::seconds(10));
  }
}

Rows MariaDb::query(const std::string& sql) const {
  Connection connection;
  if (!connection.open(socket_))
    throw std::runtime_error(std::string("connect as root: ") + mysql_error(connection.mysql));
  // Tests mostly speak about the panel tables; a test that dropped the schema still gets a session.
  mysql_select_db(connection.mysql, "tarvisto");
  if (mysql_real_query(connection.mysql, sql.data(), sql.size()) != 0) {
    throw std::runtime_error(std::string("query failed: ") + mysql_error(connection.mysql) + "\n" + sql +
                             "\nserver log:\n" + readFile(errorLog_));
  }
  Rows rows;
  for (;;) {
    if (MYSQL_RES* result = mysql_store_result(connection.mysql)) {
      rows.clear();
      unsigned columns = mysql_num_fields(result);
      while (MYSQL_ROW row = mysql_fetch_row(result)) {
        unsigned long* lengths = mysql_fetch_lengths(result);
        Row& out = rows.emplace_back();
        for (unsigned i = 0; i < columns; ++i) {
          if (row[i] == nullptr) {
            out.emplace_back();
          } else {
            out.emplace_back(std::string(row[i], lengths[i]));
          }
        }
      }
      mysql_free_result(result);
    } else if (mysql_field_count(connection.mysql) != 0) {
      throw std::runtime_error(std::string("reading rows failed: ") + mysql_error(connection.mysql));
    }
    int more = mysql_next_result(connection.mysql);
    if (more > 0) throw std::runtime_error(std::string("query failed: ") + mysql_error(connection.mysql) + "\n" + sql);
    if (more < 0) break;
  }
  return rows;
}

}  // namespace tvo::test
