/*
 * Checks a temporary directory through its whole life: distinct names, owner-only access, writing
 * and replacing files, removal at the end of the scope, and the exception when creation fails.
 */
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/file.h"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, MadeFreshAndRemovedWithItsContent) {
  // Outlives the inner scope, so the path can be checked after the destructors have run.
  std::string kept;
  {
    TempDir a("kv-testing-");
    TempDir b("kv-testing-");
    kept = a.path();
    EXPECT_TRUE(a.path().starts_with("/tmp/kv-testing-")) << a.path();
    EXPECT_NE(a.path(), b.path());
    struct stat st {};
    ASSERT_EQ(::stat(a.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_EQ(a.Path("x.txt"), a.path() + "/x.txt");
    // The explicit length 4 keeps the bytes after the embedded null.
    EXPECT_TRUE(a.Put("x.txt", std::string("a\0b\n", 4)));
    EXPECT_EQ(ReadFile(a.Path("x.txt")).value_or("?"), std::string("a\0b\n", 4));
    EXPECT_TRUE(a.Put("x.txt", "shorter"));
    EXPECT_EQ(ReadFile(a.Path("x.txt")).value_or("?"), "shorter");
    EXPECT_FALSE(a.Put("d/e/f", "deep"));  // no such directory
    fs::create_directories(a.Path("d/e"));
    EXPECT_TRUE(a.Put("d/e/f", "deep"));
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDir, ANameThatCannotBeMadeThrows) {
  // The slash puts the new directory under a parent that does not exist, so mkdtemp fails.
  EXPECT_THROW(TempDir("no-such-directory/x-"), std::system_error);
}

}  // namespace
}  // namespace kv::testing
