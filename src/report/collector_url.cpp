// Parses collector addresses and redirect Locations, so that nothing a peer sends can bend the request line.
#include "report/collector_url.h"

#include <charconv>

#include "core/ascii.h"
#include "core/path_segments.h"
#include "core/quote.h"

namespace tvo::report {
namespace {

using core::Error;
using core::isAsciiAlpha;
using core::isAsciiDigit;
using core::printable;
using core::Result;

// Where an address comes from decides what it may hold.
enum class Source { Collector, Location };

std::string_view withoutFragment(std::string_view text) { return text.substr(0, text.find('#')); }

// A space or control byte would let the address split the request line or a header.
bool hasControlOrSpace(std::string_view text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F) return true;
  return false;
}

// The scheme of an absolute reference, or nothing for a relative one.
std::string_view schemeOf(std::string_view text) {
  if (text.empty() || !isAsciiAlpha(text[0])) return {};
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return text.substr(0, i);
    if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

// Path segments "." and ".." are folded the standard way, so that the request line never carries
// them and a relative Location cannot climb above the root.
std::string removeDotSegments(std::string_view path) {
  const core::FoldedPath folded = core::foldPathSegments(path, [](std::string_view segment) {
    if (segment == ".") return core::SegmentStep::Drop;
    if (segment == "..") return core::SegmentStep::Up;
    return core::SegmentStep::Keep;
  });
  std::string result = core::joinPathSegments(folded.segments);
  if (folded.endsInFold || result.empty()) result += '/';
  return result;
}

// Bytes a request target may not carry literally (non-ASCII among them, as a redirect may send
// UTF-8) are percent-encoded; '%' itself is kept, so existing escapes pass through.
std::string encodeTarget(std::string_view target) {
  constexpr std::string_view kUnsafe = "\"<>\\^`{|}";
  std::string result;
  for (unsigned char c : target) {
    if (c >= 0x80 || kUnsafe.find(static_cast<char>(c)) != std::string_view::npos) {
      core::appendPercentEscape(result, c);
    } else {
      result += static_cast<char>(c);
    }
  }
  return result;
}

// Path and query of a reference, the path already free of dot segments; the query keeps its '?'.
std::string makeTarget(std::string_view path, std::string_view queryWithMark) {
  return encodeTarget(removeDotSegments(path.empty() ? "/" : path)) + encodeTarget(queryWithMark);
}

bool isHostChar(char c) { return isAsciiAlpha(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

Result<std::string> parsePort(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text.size() > 5 || ec != std::errc() || end != text.data() + text.size() || value == 0 ||
      value > 65535)
    return Error{"invalid port \"" + printable(text) + "\""};
  return std::to_string(value);
}

Result<CollectorUrl> parseAbsolute(std::string_view text, Source source) {
  std::string_view scheme = schemeOf(text);
  if (scheme.empty()) return Error{"not an absolute address"};
  CollectorUrl url;
  url.tls = core::equalsIgnoringCase(scheme, "https");
  if (!url.tls && (source == Source::Collector || !core::equalsIgnoringCase(scheme, "http")))
    return Error{"scheme \"" + printable(scheme) + "\" refused, only " +
                 (source == Source::Collector ? "https is used" : "https and http are followed")};
  std::string_view rest = text.substr(scheme.size() + 1);
  if (rest.substr(0, 2) != "//") return Error{"missing host"};
  rest.remove_prefix(2);

  std::size_t authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view pathAndQuery =
      authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (source == Source::Collector) return Error{"user information refused"};
    authority.remove_prefix(at + 1);
  }

  std::string_view afterHost;
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return Error{"unterminated IPv6 address"};
    std::string_view literal = authority.substr(1, close - 1);
    if (literal.empty()) return Error{"missing host"};
    for (char c : literal)
      if (!core::isAsciiHexDigit(c) && c != ':' && c != '.') return Error{"invalid IPv6 address"};
    url.host = literal;
    afterHost = authority.substr(close + 1);
  } else {
    std::size_t colon = authority.find(':');
    url.host = authority.substr(0, colon);
    afterHost = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
    if (url.host.empty()) return Error{"missing host"};
    for (char c : url.host)
      if (!isHostChar(c)) return Error{"invalid character in host"};
  }
  if (afterHost.empty()) {
    url.port = url.tls ? "443" : "80";
  } else {
    if (afterHost[0] != ':') return Error{"invalid host"};
    TVO_TRY_ASSIGN(url.port, parsePort(afterHost.substr(1)));
  }
  url.authority = authority;

  std::size_t query = pathAndQuery.find('?');
  url.target = makeTarget(pathAndQuery.substr(0, query),
                          query == std::string_view::npos ? std::string_view{} : pathAndQuery.substr(query));
  return url;
}

}  // namespace

Result<CollectorUrl> parseCollectorUrl(std::string_view text) {
  text = withoutFragment(text);
  if (hasControlOrSpace(text)) return Error{"space or control character in address"};
  return parseAbsolute(text, Source::Collector);
}

Result<CollectorUrl> resolveLocation(const CollectorUrl& base, std::string_view location) {
  std::string_view ref = withoutFragment(location);
  if (hasControlOrSpace(ref)) return Error{"space or control character in address"};
  if (!schemeOf(ref).empty()) return parseAbsolute(ref, Source::Location);
  if (ref.substr(0, 2) == "//")
    return parseAbsolute((base.tls ? "https:" : "http:") + std::string(ref), Source::Location);

  std::string_view basePath = base.target;
  std::string_view baseQuery;
  if (std::size_t mark = basePath.find('?'); mark != std::string_view::npos) {
    baseQuery = basePath.substr(mark);
    basePath = basePath.substr(0, mark);
  }
  std::size_t mark = ref.find('?');
  std::string_view refPath = ref.substr(0, mark);
  std::string_view refQuery = mark == std::string_view::npos ? std::string_view{} : ref.substr(mark);

  CollectorUrl url = base;
  if (refPath.empty()) {
    url.target = makeTarget(basePath, mark == std::string_view::npos ? baseQuery : refQuery);
  } else if (refPath[0] == '/') {
    url.target = makeTarget(refPath, refQuery);
  } else {
    std::string merged(basePath.substr(0, basePath.rfind('/') + 1));
    merged += refPath;
    url.target = makeTarget(merged, refQuery);
  }
  return url;
}

}  // namespace tvo::report
