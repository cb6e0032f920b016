// A pipe that nobody reads, filled to capacity.
#include "support/stuck_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace tvo::test {

StuckPipe::StuckPipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  read_ = ends[0];
  write_ = ends[1];
  // Filled without blocking, then blocking again: the flag belongs to the shared open pipe.
  ::fcntl(write_, F_SETFL, O_NONBLOCK);
  const std::string block(4096, 'x');
  while (::write(write_, block.data(), block.size()) > 0) {
  }
  ::fcntl(write_, F_SETFL, 0);
}

StuckPipe::~StuckPipe() {
  ::close(read_);
  ::close(write_);
}

void StuckPipe::drain() const {
  ::fcntl(read_, F_SETFL, O_NONBLOCK);
  char buffer[4096];
  while (::read(read_, buffer, sizeof buffer) > 0) {
  }
  ::fcntl(read_, F_SETFL, 0);
}

}  // namespace tvo::test
