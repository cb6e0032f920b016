// Folds "." and ".." segments out of a URI path.
#include "core/path_segments.h"

namespace tvo::core {

FoldedPath foldPathSegments(std::string_view path, SegmentStep (*stepOf)(std::string_view segment)) {
  FoldedPath folded;
  // Without skipping the leading slash, "/a" would begin with an empty segment before "a".
  std::size_t start = !path.empty() && path.front() == '/' ? 1 : 0;
  // The body runs at least once, so "" and "/" each hand stepOf one empty segment, as does a
  // trailing slash.
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    const SegmentStep step = stepOf(segment);
    if (step == SegmentStep::Keep) folded.segments.push_back(segment);
    // With usual dot rules "/a/../../b" keeps only "b": the second ".." finds nothing to remove.
    if (step == SegmentStep::Up && !folded.segments.empty()) folded.segments.pop_back();
    // Overwritten for each segment, so the last one decides.
    folded.endsInFold = step != SegmentStep::Keep;
    if (slash == std::string_view::npos) return folded;
    start = slash + 1;
  }
}

std::string joinPathSegments(const std::vector<std::string_view>& segments) {
  std::size_t size = 0;
  for (std::string_view segment : segments) size += 1 + segment.size();
  std::string path;
  path.reserve(size + 1);  // room for a trailing slash the caller may add
  for (std::string_view segment : segments) path.append("/").append(segment);
  return path;
}

}  // namespace tvo::core
