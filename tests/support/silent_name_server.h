// A name server that hears every query and never answers, as a hanging resolver looks to clients.
#pragma once

#include <memory>

namespace tvo::test {

// Listens on 127.0.0.1:53 over UDP and TCP in a thread of its own and reads whatever arrives.
// Port 53 is the machine's: run it only inside a private network namespace (netns-run).
class SilentNameServer {
 public:
  SilentNameServer();
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;
  ~SilentNameServer();

  // Datagrams and connections received so far.
  int queries() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tvo::test
