// How a request target is answered: served, or redirected to its clean path with the query kept.
#pragma once

#include <memory_resource>
#include <string>
#include <string_view>

namespace tvo::health {

// How the endpoint treats a request-target. Every path is served; only a path that is not in
// clean form is redirected to its clean form first, as a standard request router does.
struct Route {
  enum class Kind { Serve, Redirect, Asterisk, Invalid };
  Kind kind = Kind::Invalid;
  std::pmr::string location;  // set for Redirect only
};

// "/a//b/./../c/" -> "/a/c/": multiple slashes collapsed, "." dropped, ".." resolved (never above
// the root), a trailing slash kept, a leading slash added. "%2e" and "%2E" count as dots there
// ("/%2e%2e/x" -> "/x"); every other segment is kept as it stands, still escaped.
std::string cleanPath(std::string_view path);

// Whether cleanPath would leave the path as it is; never allocates, for the path of every request.
bool isCleanPath(std::string_view path);

// Origin form ("/p?q") and absolute form ("http://host/p?q") are routed by their path, an
// empty path in absolute form being "/"; "*" is the asterisk form; anything else is invalid. A
// redirect keeps the query.
Route routeTarget(std::string_view target, std::pmr::memory_resource* memory = std::pmr::get_default_resource());

}  // namespace tvo::health
