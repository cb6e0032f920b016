// Splits a file or a text into lines through a fixed buffer, for the /proc parsers.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/file_descriptor.h"
#include "core/result.h"

namespace tvo::host {

// Yields a file's (or a text's) lines one at a time through a fixed buffer: a line must fit,
// with its line end, in kMaxLineBytes, so a runaway kernel file cannot make a check grow.
class LineScanner {
 public:
  static constexpr std::size_t kMaxLineBytes = 65536;

  explicit LineScanner(std::string_view text);
  // Reads the open file to its end; its name appears in failure descriptions.
  explicit LineScanner(core::FileDescriptor file);

  // Moves to the next line; false at the end or on a failure (see failed()).
  bool scan();
  // The current line without its line end; valid until the next scan().
  std::string_view line() const { return line_; }
  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }

 private:
  // Appends what the source has after end_; false once it has nothing more.
  bool fill();

  core::FileDescriptor file_;
  std::string_view text_;
  std::unique_ptr<char[]> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool atEnd_ = false;
  std::string_view line_;
  std::string failure_;
};

// Hands a file's lines to a parser: opening the file is all that reading adds to parsing.
template <class Record>
core::Result<Record> scanFile(const std::string& path,
                              core::Result<Record> (*parse)(LineScanner& lines, std::string_view path)) {
  TVO_TRY_ASSIGN(core::FileDescriptor file, core::openForReading(path));
  LineScanner lines(std::move(file));
  return parse(lines, path);
}

}  // namespace tvo::host
