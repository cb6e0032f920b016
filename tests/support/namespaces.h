// Whether this test runs in private namespaces of its own, and the hosts file it may then change.
#pragma once

#include <string>
#include <string_view>

namespace tvo::test {

// Why a test that mounts, binds fixed ports or reaches the default collector stops outside them.
inline constexpr std::string_view kNeedsPrivateNamespaces = "needs the private namespaces of netns-run";

// True when this process is PID 1 of its PID namespace, as scripts/lib/netns-run starts
// each test (with private mount and network namespaces beside it).
bool inPrivateNamespaces();

// The hosts line that sends `name` to 127.0.0.1 of this namespace.
std::string loopbackHosts(const std::string& name);

// Writes `content` to `path` and bind-mounts it over /etc/hosts; false when the mount fails.
// Only for private namespaces: the mount goes away with the test's mount namespace.
bool mountHosts(const std::string& path, const std::string& content);

}  // namespace tvo::test
