// The head read line by line: the limits judged as bytes arrive, a bare CR and a folded framing
// field refused, the version checked.
#include "health/head_normalizer.h"

#include "core/ascii.h"

namespace tvo::health {
namespace {

constexpr std::string_view kHeadTooLarge = "431 Request Header Fields Too Large";
constexpr std::string_view kBadRequest = "400 Bad Request";

// The fields that say where a request's body ends.
bool isFramingField(std::string_view line) {
  const std::string_view name = line.substr(0, line.find(':'));
  return core::equalsIgnoringCase(name, "Transfer-Encoding") || core::equalsIgnoringCase(name, "Content-Length");
}

}  // namespace

std::size_t HeadNormalizer::put(std::string_view input) {
  std::size_t used = 0;
  while (state_ == State::Reading && used < input.size()) {
    std::string_view rest = input.substr(used);
    const std::size_t newline = rest.find('\n');
    bool lineEnds = newline != std::string_view::npos;
    std::string_view piece = rest.substr(0, lineEnds ? newline : rest.size());
    // A CR ends a line only with the LF right after it. A client that ends lines with CR alone
    // would wait for an answer until the request clock ran out: it is refused at the byte that
    // shows the CR bare. The limits are judged on the bytes up to that one only, so that the
    // reason is the same however the head was split into pieces.
    const std::size_t cr = piece.find('\r');
    const bool crPending = out_.size() > lineStart_ && out_.back() == '\r';
    const bool bareCr = (crPending && !piece.empty()) || (cr != std::string_view::npos && cr + 1 < piece.size());
    if (bareCr) {
      piece = piece.substr(0, crPending ? 1 : cr + 2);
      lineEnds = false;
    }

    // A CR at the end may be half of the line end: it does not count against the line.
    std::size_t lineLength = out_.size() - lineStart_ + piece.size();
    const char last = !piece.empty() ? piece.back() : lineLength > 0 ? out_.back() : '\0';
    if (last == '\r') --lineLength;
    taken_ += piece.size() + (lineEnds ? 1 : 0);
    if (!requestLineSeen_ && lineLength > limits_.requestLine) refuse("414 URI Too Long");
    if (requestLineSeen_ && lineLength > limits_.fieldLine) refuse(kHeadTooLarge);
    if (taken_ > limits_.head) refuse(kHeadTooLarge);
    if (bareCr) refuse(kBadRequest);
    // A refused head is not read on: the connection is closed after the answer.
    if (state_ == State::Refused) return input.size();
    out_.append(piece);
    used += piece.size();
    if (lineEnds) {
      ++used;
      if (!endLine()) return input.size();
    }
  }
  return used;
}

// The line ends; false when the head is refused for it.
bool HeadNormalizer::endLine() {
  if (out_.size() > lineStart_ && out_.back() == '\r') out_.pop_back();
  std::string_view line = std::string_view(out_).substr(lineStart_);
  if (line.empty()) {
    // Empty lines before a request are left over from the last one (a CRLF after a body).
    if (!requestLineSeen_) return true;
    out_.append("\r\n");
    state_ = State::Done;
    return true;
  }
  if (!requestLineSeen_) {
    requestLineSeen_ = true;
    // "HTTP/1.2" and on are served as HTTP/1.1; any other major version is not ours to speak.
    // A line without a version is HTTP/0.9, whose client expects no head and waits for no
    // blank line: it gets its refusal now. Any other shape of version is the parser's to refuse.
    const std::size_t space = line.rfind(' ');
    if (space == std::string_view::npos || line.substr(space + 1, 5) != "HTTP/") {
      return refuse(kBadRequest);
    }
    std::string_view version = line.substr(space + 1);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (version.size() == 8 && version.substr(0, 5) == "HTTP/" && digit(version[5]) && version[6] == '.' &&
        digit(version[7])) {
      if (version[5] != '1') return refuse("505 HTTP Version Not Supported");
      if (version[7] > '1') out_.back() = '1';
    }
  } else if (line.front() == ' ' || line.front() == '\t') {
    // A line that opens with white space continues the field above (obs-fold), and the parser
    // would unfold it. A peer in front of us that does not unfold would read the body's end
    // differently, so a fold in the fields that decide it is refused; elsewhere it is harmless.
    if (framingFieldOpen_) return refuse(kBadRequest);
  } else {
    framingFieldOpen_ = isFramingField(line);
  }
  out_.append("\r\n");
  lineStart_ = out_.size();
  return true;
}

bool HeadNormalizer::refuse(std::string_view status) {
  if (state_ == State::Refused) return false;  // the first reason stands
  state_ = State::Refused;
  refusal_ = status;
  return false;
}

void HeadNormalizer::reset() {
  state_ = State::Reading;
  refusal_ = {};
  out_.clear();
  lineStart_ = 0;
  taken_ = 0;
  requestLineSeen_ = false;
  framingFieldOpen_ = false;
}

}  // namespace tvo::health
