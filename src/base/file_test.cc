#include "base/file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace kv {
namespace {

TEST(ReadFile, ReturnsTheBytesOrSaysWhy) {
  char tmpl[] = "/tmp/kv-file-test-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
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
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kv
