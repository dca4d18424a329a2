#include "base/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace kv {
namespace {

TEST(ReadFile, ReturnsTheBytesOrSaysWhy) {
  const testing::TempDir temp("kv-file-test-");
  const std::string dir = temp.path();
  const std::string bytes("a\0b\xff\n", 5);
  std::ofstream(dir + "/f", std::ios::binary) << bytes;
  std::ofstream(dir + "/empty", std::ios::binary);
  const std::string big(200000, 'x');  // more than one read
  std::ofstream(dir + "/big", std::ios::binary) << big;

  struct {
    std::string path;
    std::string want;   // the content on success
    std::string error;  // empty on success
  } cases[] = {
      {dir + "/f", bytes, ""},
      {dir + "/empty", "", ""},
      {dir + "/big", big, ""},
      {dir + "/missing", "", "open " + dir + "/missing: No such file or directory"},
      {dir, "", "read " + dir + ": Is a directory"},
      {dir + std::string("/f\0x", 4), "", "open " + dir + std::string("/f\0x", 4) + ": Invalid argument"},
  };
  for (const auto& c : cases) {
    auto got = ReadFile(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.path;
      // Room for a terminator (a parser's in place) without a copy.
      EXPECT_GT(got->capacity(), got->size()) << c.path;
    } else {
      ASSERT_FALSE(got.has_value()) << c.path;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(DirectoryOf, TakesEverythingBeforeTheLastSlash) {
  struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"a/b/c.plist", "a/b"}, {"a//c", "a"}, {"/c", "/"}, {"//c", "/"}, {"c", "."}, {"/a/b/", "/a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(DirectoryOf(c.path), c.want) << c.path;
}

// Directories are made with their parents, existing ones left as they are;
// a new file gets the permissions given, an existing one keeps its own.
TEST(WriteFileInPieces, MakesTheDirectoriesAndKeepsAnExistingFilesMode) {
  const testing::TempDir temp("kv-file-test-");
  const std::string dir = temp.path();
  const mode_t old_mask = ::umask(022);
  const auto write = [](const std::string& path, mode_t mode, std::string_view a, std::string_view b) {
    return WriteFileInPieces(path, mode, [&](const FileSink& sink) -> Result<void> {
      if (auto put = sink(a); !put) return put;
      return sink(b);
    });
  };
  const auto mode_of = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };

  ASSERT_TRUE(MakeDirectories(dir + "/a/b/", 0700).has_value());
  ASSERT_TRUE(MakeDirectories(dir + "/a/b", 0755).has_value());
  EXPECT_EQ(mode_of(dir + "/a/b"), 0700u);
  const std::string file = dir + "/a/b/f";
  ASSERT_TRUE(write(file, 0600, "first ", "content").has_value());
  EXPECT_EQ(mode_of(file), 0600u);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(write(file, 0600, "new", "").has_value());
  EXPECT_EQ(ReadFile(file).value_or("?"), "new");
  EXPECT_EQ(mode_of(file), 0640u);

  EXPECT_EQ(MakeDirectories(file + "/g", 0700).error().message(), "mkdir " + file + ": Not a directory");
  EXPECT_EQ(write(dir + "/a", 0600, "", "").error().message(), "open " + dir + "/a: Is a directory");
  EXPECT_EQ(WriteFileInPieces(file, 0600, [](const FileSink&) -> Result<void> { return Fail("stopped"); })
                .error()
                .message(),
            "stopped");
  ::umask(old_mask);
}

}  // namespace
}  // namespace kv
