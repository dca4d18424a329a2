#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(TempDir, MadeFreshAndRemovedWithItsContent) {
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
    a.Put("x.txt", std::string("a\0b\n", 4));
    EXPECT_EQ(Slurp(a.Path("x.txt")), std::string("a\0b\n", 4));
    a.Put("x.txt", "shorter");
    EXPECT_EQ(Slurp(a.Path("x.txt")), "shorter");
    fs::create_directories(a.Path("d/e"));
    a.Put("d/e/f", "deep");
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDir, ANameThatCannotBeMadeThrows) {
  EXPECT_THROW(TempDir("no-such-directory/x-"), std::system_error);
}

}  // namespace
}  // namespace kv::testing
