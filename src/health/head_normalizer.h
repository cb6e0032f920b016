// Reads a request head off the wire and hands it on in the one line form the HTTP parser takes.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <string>
#include <string_view>

namespace tvo::health {

// How long a request head may be; beyond them it is refused without reading further.
struct HeadLimits {
  std::size_t requestLine = 8 * 1024;  // without its line end; beyond: 414
  std::size_t fieldLine = 8 * 1024;    // each header line; beyond: 431
  std::size_t head = 32 * 1024;        // everything up to and with the empty line; beyond: 431
};

// Takes a request head as it arrives, in pieces of any size, and puts out the same head in the
// strict form the parser accepts: empty lines before the request line skipped, every line ended
// by CRLF (a bare LF is as good a line end as CRLF, as HTTP/1.1 allows), and a version HTTP/1.x
// with x above 1 written as HTTP/1.1. A CR not followed by LF, and a request line without an
// HTTP version, are refused as soon as they are seen; so is a folded Transfer-Encoding or
// Content-Length line, at its end. It stops right after the head's empty line, so whatever
// follows (a body, the next request) stays with the caller. Everything else about the head is
// left for the parser to judge. Pure: no I/O, and the same pieces give the same result however
// the bytes were split.
class HeadNormalizer {
 public:
  enum class State { Reading, Done, Refused };

  explicit HeadNormalizer(HeadLimits limits, std::pmr::memory_resource* memory = std::pmr::get_default_resource())
      : limits_(limits), out_(memory) {}

  // Takes bytes from the front of `input` while the head is being read; returns how many it took.
  std::size_t put(std::string_view input);
  // Ready to read the next request's head; keeps the memory of the last one.
  void reset();

  State state() const { return state_; }
  // With Done: the normalised head, up to and with its empty line.
  std::string_view head() const { return out_; }
  // With Refused: the status line, "414 URI Too Long" for instance.
  std::string_view refusal() const { return refusal_; }
  // The memory held for heads; the caller gives it back after a long one.
  std::size_t capacity() const { return out_.capacity(); }
  void release() { out_ = std::pmr::string(out_.get_allocator()); }

 private:
  bool endLine();
  bool refuse(std::string_view status);

  HeadLimits limits_;
  State state_ = State::Reading;
  std::string_view refusal_;
  std::pmr::string out_;
  std::size_t lineStart_ = 0;  // where the line being read begins in out_
  std::size_t taken_ = 0;      // raw bytes of this head so far, skipped empty lines included
  bool requestLineSeen_ = false;
  bool framingFieldOpen_ = false;  // the last field line read was Transfer-Encoding or Content-Length
};

}  // namespace tvo::health
