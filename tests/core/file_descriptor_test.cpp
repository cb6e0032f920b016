// The file descriptor owner: reads bounded by the limit across chunks, errors that name the file.
#include "core/file_descriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/process.h"

namespace tvo::core {
namespace {

TEST(FileDescriptor, ReadAllStopsAtTheEndOrTheLimit) {
  const struct {
    std::size_t size, limit;
  } cases[] = {{0, 256}, {10, 256}, {256, 256}, {300, 256}, {4096, 10000}, {10000, 10000}, {10001, 10000}, {9000, 4097}};
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
    std::string content;
    for (std::size_t i = 0; i < c.size; ++i) content += static_cast<char>('a' + i % 26);
    const std::string path = dir / "file";
    test::writeFile(path, content);
    Result<FileDescriptor> file = openForReading(path);
    ASSERT_TRUE(file.ok()) << file.error().text;
    Result<std::string> text = file->readAll(c.limit);
    ASSERT_TRUE(text.ok()) << text.error().text;
    EXPECT_EQ(*text, content.substr(0, c.limit));
  }
}

TEST(FileDescriptor, ErrorsNameTheFile) {
  EXPECT_EQ(openForReading("/nonexistent/file").error().text, "open /nonexistent/file: No such file or directory");
  test::TempDir dir;
  Result<FileDescriptor> opened = openForReading(dir.path());
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  // Moved twice, closed once; the name travels with the descriptor.
  FileDescriptor moved = std::move(*opened);
  FileDescriptor owner;
  owner = std::move(moved);
  EXPECT_FALSE(moved.valid());
  EXPECT_EQ(owner.readAll(16).error().text, "read " + dir.path() + ": Is a directory");
}

}  // namespace
}  // namespace tvo::core
