// CPU and wall time of one database login (newDB and its close), against a server without TLS and one that offers it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "db/client_library.h"
#include "db/connect.h"
#include "db/password.h"
#include "support/mariadb.h"

namespace {

constexpr const char* kPassword = "Pw4TestOnly77";

// Argument 1: the server offers TLS (a certificate of a CA the agent does not know), so every
// login is a TLS handshake; 0: it offers none. The CPU column is this thread's, the login's own;
// the server runs in a process of its own. Run inside a private namespace (port 3306).
void BM_Login(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  if (tls) ::setenv(tvo::test::kServerTlsVariable, "1", 1);
  tvo::test::MariaDb db(kPassword);
  ::unsetenv(tvo::test::kServerTlsVariable);
  ::setenv(tvo::db::kPasswordVariable, kPassword, 1);
  for (tvo::core::Status step : {tvo::db::loadDatabasePassword(), tvo::db::startClientLibrary()}) {
    if (!step) {
      state.SkipWithError(step.error().text.c_str());
      return;
    }
  }
  for (auto _ : state) {
    tvo::core::Result<tvo::db::Handle> handle = tvo::db::newDB();
    if (!handle) {
      state.SkipWithError(handle.error().text.c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(tls ? "server offers TLS" : "server without TLS");
}
BENCHMARK(BM_Login)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
