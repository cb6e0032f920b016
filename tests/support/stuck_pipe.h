// A pipe that nobody reads, filled to capacity: standard output as a stuck journal leaves it.
#pragma once

namespace tvo::test {

// Both ends stay open for the object's life; the write end is blocking, as a journal's or a
// shell's is, so a write to it waits until the pipe is drained.
class StuckPipe {
 public:
  StuckPipe();
  StuckPipe(const StuckPipe&) = delete;
  StuckPipe& operator=(const StuckPipe&) = delete;
  ~StuckPipe();

  int readEnd() const { return read_; }
  int writeEnd() const { return write_; }
  // Reads everything waiting, so that writes go through again.
  void drain() const;

 private:
  int read_ = -1;
  int write_ = -1;
};

}  // namespace tvo::test
