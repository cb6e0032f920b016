// The private namespaces of netns-run: telling that a test is in them, and its own hosts file there.
#include "support/namespaces.h"

#include <sys/mount.h>
#include <unistd.h>

#include "support/process.h"

namespace tvo::test {

bool inPrivateNamespaces() { return ::getpid() == 1; }

std::string loopbackHosts(const std::string& name) { return "127.0.0.1 localhost " + name + "\n"; }

bool mountHosts(const std::string& path, const std::string& content) {
  writeFile(path, content);
  return ::mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace tvo::test
