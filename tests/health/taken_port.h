// The health port taken by a listener of the test's own, as another program on the machine would hold it.
#pragma once

namespace tvo::test {

// A socket bound and listening on port 8181 for every address of one family (AF_INET or
// AF_INET6), closed when the object goes away; throws when the port cannot be taken.
class TakenPort {
 public:
  explicit TakenPort(int family);
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;
  ~TakenPort();

  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace tvo::test
