// Routes a request target: clean paths are served, others redirected with a Location that stays here.
#include "health/route.h"

#include "core/ascii.h"
#include "core/path_segments.h"

namespace tvo::health {
namespace {

// Bytes that may stand unescaped in a Location path or query. Everything else is written as
// %XX, so that, for instance, a backslash cannot turn "/\host" into a jump to another host in
// browsers that read it as "//host".
bool safeInLocation(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?%").find(static_cast<char>(c)) != std::string_view::npos;
}

void appendEscaped(std::pmr::string& out, std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (safeInLocation(c)) {
      out.push_back(ch);
    } else {
      core::appendPercentEscape(out, c);
    }
  }
}

// 1 for ".", 2 for "..", else 0. A dot may be escaped ("%2e", "%2E"), as a client or proxy
// that decodes the path would see it. Nothing else is decoded: the segments stay escaped.
int dotSegment(std::string_view segment) {
  int dots = 0;
  while (!segment.empty() && dots < 3) {
    if (segment.front() == '.') {
      segment.remove_prefix(1);
    } else if (segment.size() >= 3 && segment[0] == '%' && segment[1] == '2' &&
               (segment[2] == 'e' || segment[2] == 'E')) {
      segment.remove_prefix(3);
    } else {
      return 0;
    }
    ++dots;
  }
  return segment.empty() && dots <= 2 ? dots : 0;
}

// The router's rule: empty segments ("//") go with the dots, escaped dots included.
core::SegmentStep segmentStep(std::string_view segment) {
  if (segment.empty()) return core::SegmentStep::Drop;
  switch (dotSegment(segment)) {
    case 1:
      return core::SegmentStep::Drop;
    case 2:
      return core::SegmentStep::Up;
    default:
      return core::SegmentStep::Keep;
  }
}

Route routePath(std::string_view path, std::string_view query, std::pmr::memory_resource* memory) {
  if (isCleanPath(path)) return {Route::Kind::Serve, std::pmr::string(memory)};
  std::string clean = cleanPath(path);
  Route route{Route::Kind::Redirect, std::pmr::string(memory)};
  route.location.reserve(clean.size() + query.size() + 8);
  appendEscaped(route.location, clean);
  appendEscaped(route.location, query);
  return route;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  std::string clean = core::joinPathSegments(core::foldPathSegments(path, segmentStep).segments);
  // Only a path that ends in a slash keeps one: "/a/." becomes "/a", "/a/./" becomes "/a/".
  if (clean.empty() || (!path.empty() && path.back() == '/')) clean.push_back('/');
  return clean;
}

bool isCleanPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  std::size_t start = 1;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || dotSegment(segment) != 0) return false;
    start = end + 1;
  }
  return true;
}

Route routeTarget(std::string_view target, std::pmr::memory_resource* memory) {
  if (target == "*") return {Route::Kind::Asterisk, std::pmr::string(memory)};
  if (!target.empty() && target.front() == '/') {
    std::size_t mark = target.find('?');
    if (mark == std::string_view::npos) mark = target.size();
    return routePath(target.substr(0, mark), target.substr(mark), memory);
  }
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!core::startsWithIgnoringCase(target, scheme)) continue;
    std::string_view rest = target.substr(scheme.size());
    std::size_t pathStart = rest.find_first_of("/?");
    if (pathStart == std::string_view::npos) pathStart = rest.size();
    if (pathStart == 0) return {Route::Kind::Invalid, std::pmr::string(memory)};  // no host
    rest.remove_prefix(pathStart);
    std::size_t mark = rest.find('?');
    if (mark == std::string_view::npos) mark = rest.size();
    // An absolute URI with an empty path means "/" itself: nothing to redirect.
    if (mark == 0) return {Route::Kind::Serve, std::pmr::string(memory)};
    return routePath(rest.substr(0, mark), rest.substr(mark), memory);
  }
  return {Route::Kind::Invalid, std::pmr::string(memory)};
}

}  // namespace tvo::health
