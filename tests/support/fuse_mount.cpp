// A FUSE mount with no file system behind it.
#include "support/fuse_mount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tvo::test {

bool FuseMount::available() { return ::access("/dev/fuse", R_OK | W_OK) == 0; }

FuseMount::FuseMount(std::string target, Daemon daemon) : target_(std::move(target)) {
  device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device_ < 0) throw std::runtime_error(std::string("open /dev/fuse: ") + std::strerror(errno));
  // The kernel sends its first request (INIT) to the device and waits for the answer, which
  // never comes: until then every access to the mount waits.
  const std::string options = "fd=" + std::to_string(device_) + ",rootmode=40000,user_id=0,group_id=0";
  if (::mount("tvo-test", target_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(device_);
    throw std::runtime_error("mount fuse on " + target_ + ": " + reason);
  }
  if (daemon == Daemon::Gone) {
    ::close(device_);
    device_ = -1;
  }
}

FuseMount::~FuseMount() {
  ::umount2(target_.c_str(), MNT_DETACH);
  // Closing the device aborts the connection: whatever still waits in the mount fails and ends.
  if (device_ >= 0) ::close(device_);
}

}  // namespace tvo::test
