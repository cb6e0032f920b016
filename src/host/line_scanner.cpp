// Filling the buffer from the file or the text, and cutting lines off its front.
#include "host/line_scanner.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tvo::host {

// Cuts lines out of one fixed buffer that slides over its source. scan() hands out the text up to
// the next newline between start_ and end_; when there is none, it moves the unfinished line to
// the front, has fill() append more and looks again. A failure stays in failure_, and later scans
// return false at once.
LineScanner::LineScanner(std::string_view text) : text_(text), buffer_(new char[kMaxLineBytes]) {}

LineScanner::LineScanner(core::FileDescriptor file) : file_(std::move(file)), buffer_(new char[kMaxLineBytes]) {}

bool LineScanner::fill() {
  if (!file_.valid()) {
    std::size_t count = std::min(kMaxLineBytes - end_, text_.size());
    if (count == 0) return false;
    std::memcpy(buffer_.get() + end_, text_.data(), count);
    text_.remove_prefix(count);
    end_ += count;
    return true;
  }
  core::Result<std::size_t> got = file_.readSome(buffer_.get() + end_, kMaxLineBytes - end_);
  if (!got) {
    failure_ = std::move(got).error().text;
    return false;
  }
  end_ += *got;
  return *got > 0;
}

bool LineScanner::scan() {
  if (failed()) return false;
  for (;;) {
    std::string_view pending(buffer_.get() + start_, end_ - start_);
    if (std::size_t newline = pending.find('\n'); newline != std::string_view::npos) {
      line_ = pending.substr(0, newline);
      start_ += newline + 1;
      return true;
    }
    // A last line without a newline still counts: "a\nb" gives "a", then "b".
    if (atEnd_) {
      if (pending.empty()) return false;
      line_ = pending;
      start_ = end_;
      return true;
    }
    // Checked before reading: a full buffer leaves fill() no room, and its false would pass for
    // the end.
    if (pending.size() == kMaxLineBytes) {
      failure_ = "line longer than " + std::to_string(kMaxLineBytes - 1) + " bytes";
      return false;
    }
    if (start_ > 0) {
      std::memmove(buffer_.get(), pending.data(), pending.size());
      start_ = 0;
      end_ = pending.size();
    }
    if (!fill()) {
      if (failed()) return false;
      atEnd_ = true;
    }
  }
}

}  // namespace tvo::host
