#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tvo::checks {

// Yields a file's (or a text's) lines one at a time through a fixed buffer: a line must fit,
// with its line end, in kMaxLineBytes, so a runaway kernel file cannot make a check grow.
class LineScanner {
 public:
  static constexpr std::size_t kMaxLineBytes = 65536;

  explicit LineScanner(std::string_view text);
  // Reads the open descriptor (not owned); path names it in failure descriptions.
  LineScanner(int fd, std::string path);

  // Moves to the next line; false at the end or on a failure (see failed()).
  bool scan();
  // The current line without its line end; valid until the next scan().
  std::string_view line() const { return line_; }
  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }

 private:
  // Appends what the source has after end_; false once it has nothing more.
  bool fill();

  int fd_ = -1;
  std::string path_;
  std::string_view text_;
  std::unique_ptr<char[]> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool atEnd_ = false;
  std::string_view line_;
  std::string failure_;
};

}  // namespace tvo::checks
