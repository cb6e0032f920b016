// Folds "." and ".." segments out of a URI path, for the health router and the redirect resolver.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tvo::core {

// What one path segment does to the segments before it.
enum class SegmentStep { Keep, Drop, Up };

struct FoldedPath {
  std::vector<std::string_view> segments;  // views into the folded path
  bool endsInFold = false;                 // the last segment was dropped or went up
};

// Walks the segments of a path (after its leading slash, if any): a Drop segment goes, an Up
// segment takes the last kept one with it and never climbs above the root. Which segments count
// as dots is the caller's rule: the router also counts escaped dots and drops empty segments.
FoldedPath foldPathSegments(std::string_view path, SegmentStep (*stepOf)(std::string_view segment));

// "/" before each segment: {"a", "b"} -> "/a/b", {} -> "".
std::string joinPathSegments(const std::vector<std::string_view>& segments);

}  // namespace tvo::core
