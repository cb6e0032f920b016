// DiskUsage against file systems that answer, fail at once, or never answer.
#include "host/disk_usage.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/fuse_mount.h"
#include "support/needs.h"
#include "support/process.h"

namespace tvo::host {
namespace {

using test::FuseMount;

// Each case in a child of its own, in a mount namespace of its own: the mount never reaches
// the machine, and a statfs left behind in a hung mount dies with the child.
// "{dir}" in the expected text stands for the mount point.
void statfsInOwnNamespace(FuseMount::Daemon daemon, std::string expected) {
  test::TempDir dir;
  if (std::size_t at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, dir.path());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
          ::_exit(3);
        }
        FuseMount mount(dir.path(), daemon);
        core::Result<DiskStatus> disk = DiskUsage(dir.path(), std::chrono::seconds(1));
        if (disk.ok()) {
          std::fprintf(stderr, "All %llu\n", static_cast<unsigned long long>(disk->All + disk->Used + disk->Avail));
        } else {
          std::fprintf(stderr, "%s\n", disk.error().text.c_str());
        }
        ::_exit(0);
      },
      testing::ExitedWithCode(0), "^" + expected + "\n");
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
}

TEST(DiskUsageDeathTest, MountThatNeverAnswersIsAnErrorInTime) {
  TVO_NEED(::geteuid() == 0 && FuseMount::available(), "root and /dev/fuse");
  statfsInOwnNamespace(FuseMount::Daemon::Hung, "statfs {dir}: no answer within the time limit of 1 s");
  // One that fails at once is no error: the all-zero record, as for a missing path.
  statfsInOwnNamespace(FuseMount::Daemon::Gone, "All 0");
}

TEST(DiskUsage, AnsweringAndMissingPaths) {
  core::Result<DiskStatus> root = DiskUsage("/");
  ASSERT_TRUE(root.ok()) << root.error().text;
  EXPECT_GT(root->All, 0u);
  EXPECT_LE(root->Used, root->All);
  core::Result<DiskStatus> missing = DiskUsage("/nonexistent/home");
  ASSERT_TRUE(missing.ok()) << missing.error().text;
  EXPECT_EQ(missing->All + missing->Used + missing->Free + missing->Avail, 0u);
}

}  // namespace
}  // namespace tvo::host
