// Starts as the agent does, then logs in from several threads released at the same instant; exit 1 if any login failed.
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/client_library.h"
#include "db/connect.h"
#include "db/password.h"

// Calls newDB once per thread and gathers the error texts in a list under a mutex, which main
// reads without the lock after joining every thread. Exit status 2 marks a run that never reached
// the logins.
int main(int argc, char** argv) {
  const int threads = argc == 2 ? std::atoi(argv[1]) : 0;
  if (threads < 1) {
    std::fputs("usage: login_burst THREADS (password in TVO_DB_PASSWORD)\n", stderr);
    return 2;
  }
  // Both calls run, left to right, before the loop looks at the first result.
  for (tvo::core::Status step : {tvo::db::loadDatabasePassword(), tvo::db::startClientLibrary()}) {
    if (!step) {
      std::fprintf(stderr, "%s\n", step.error().text.c_str());
      return 2;
    }
  }
  std::barrier start(threads);
  std::mutex failuresLock;
  std::vector<std::string> failures;
  std::vector<std::thread> logins;
  for (int i = 0; i < threads; ++i) {
    logins.emplace_back([&] {
      // With 4 threads, the fourth arrival releases them all.
      start.arrive_and_wait();
      tvo::core::Result<tvo::db::Handle> handle = tvo::db::newDB();
      if (handle) return;
      std::lock_guard lock(failuresLock);
      failures.push_back(handle.error().text);
    });
  }
  for (std::thread& login : logins) login.join();
  for (const std::string& failure : failures) std::fprintf(stderr, "%s\n", failure.c_str());
  return failures.empty() ? 0 : 1;
}
