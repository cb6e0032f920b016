// A FUSE mount with no file system behind it: one whose daemon never answers, or one whose daemon is gone.
#pragma once

#include <string>

namespace tvo::test {

// Mounts a FUSE file system on a directory, in the calling process's mount namespace (run it
// only inside the test's own), without any daemon: the test holds the device itself.
//   Hung: the device stays open and no request is ever answered, as a stopped daemon or a hung
//   NFS server leaves a mount; every access to it waits (killably) for ever.
//   Gone: the device is closed at once, so every access fails at once ("Transport endpoint is
//   not connected").
// Unmounted (lazily, so that threads still waiting in it do not hold it up) with the object.
class FuseMount {
 public:
  enum class Daemon { Hung, Gone };

  // True when this machine offers /dev/fuse; without it a test skips.
  static bool available();

  FuseMount(std::string target, Daemon daemon);
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;
  ~FuseMount();

 private:
  std::string target_;
  int device_ = -1;
};

}  // namespace tvo::test
