// TempDir's clean-up: a mount left inside is reported, and the removal does not reach through it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/namespaces.h"
#include "support/process.h"

namespace tvo::test {
namespace {

TEST(TempDir, ReportsAMountLeftInsideAndLeavesItsFiles) {
  ASSERT_TRUE(inPrivateNamespaces()) << kNeedsPrivateNamespaces;
  auto dir = std::make_unique<TempDir>();
  const std::string path = dir->path();
  const std::string disk = *dir / "disk";
  std::filesystem::create_directory(disk);
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, nullptr), 0);
  writeFile(disk + "/kept", "x");

  EXPECT_NONFATAL_FAILURE(dir.reset(), "still mounted there: " + disk);
  EXPECT_TRUE(std::filesystem::exists(disk + "/kept"));

  ASSERT_EQ(::umount(disk.c_str()), 0);
  std::filesystem::remove_all(path);
}

}  // namespace
}  // namespace tvo::test
