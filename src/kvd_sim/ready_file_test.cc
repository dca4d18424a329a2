/*
 * Tests the life of a ready file in real temporary folders: its text, its removal, the retry when
 * a temporary name is taken, and what stays behind after a failure. Counting the folder's entries
 * shows whether a temporary file was left.
 */
#include "kvd_sim/ready_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "base/file.h"
#include "testing/temp_dir.h"

namespace kv::kvdsim {
namespace {

namespace fs = std::filesystem;

TEST(ReadyFileTest, WrittenWholeAndRemovedAtTheEnd) {
  const testing::TempDir dir("ready-");
  const std::string path = dir.Path("ready");
  {
    // Lives in an inner scope so that its destructor has run by the time the path is checked
    // again.
    auto ready = ReadyFile::Write(path, "kv:///tmp/kvd\n");
    ASSERT_TRUE(ready) << ready.error().message();
    EXPECT_EQ(ReadFile(path).value_or(""), "kv:///tmp/kvd\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "nothing else";
  }
  EXPECT_FALSE(fs::exists(path)) << "removed";
}

TEST(ReadyFileTest, APlantedLinkAtATemporaryNameIsLeftAlone) {
  const testing::TempDir dir("ready-");
  const std::string path = dir.Path("ready");
  ASSERT_TRUE(dir.Put("victim", "keep"));
  fs::create_symlink(dir.Path("victim"), dir.Path("planted"));
  // Makes the names predictable: try 0 meets the planted link, where O_EXCL fails with EEXIST
  // without following it, and try 1 gets "fresh".
  const auto names = [&](const std::string&, int n) { return dir.Path(n == 0 ? "planted" : "fresh"); };
  auto ready = ReadyFile::Write(path, "kv:///tmp/kvd\n", names);
  ASSERT_TRUE(ready) << ready.error().message();
  EXPECT_EQ(ReadFile(dir.Path("victim")).value_or(""), "keep");
  EXPECT_TRUE(fs::is_symlink(dir.Path("planted")));
  EXPECT_EQ(ReadFile(path).value_or(""), "kv:///tmp/kvd\n");
  EXPECT_FALSE(fs::exists(dir.Path("fresh"))) << "renamed into place";

  // Links at every name tried: it gives up, writing nothing.
  auto refused = ReadyFile::Write(dir.Path("other"), "x", [&](const std::string&, int) { return dir.Path("planted"); });
  // All 8 tries got the same taken name, so Write failed before it had a file to write or rename.
  ASSERT_FALSE(refused);
  EXPECT_FALSE(fs::exists(dir.Path("other")));
  EXPECT_EQ(ReadFile(dir.Path("victim")).value_or(""), "keep");
}

TEST(ReadyFileTest, FailuresAreReportedAndLeaveNothing) {
  const testing::TempDir dir("ready-");
  ASSERT_TRUE(fs::create_directory(dir.Path("taken")));
  ASSERT_TRUE(dir.Put("taken/inside", ""));
  struct Case {
    const char* what;
    std::string path;
  };
  // The two cases fail at different steps. In the missing folder the first open fails, and no file
  // is ever made. For "taken" the temporary file is written in full, and only the rename onto a
  // folder fails, so it has to be unlinked.
  const Case cases[] = {
      {"no such folder", dir.Path("missing/ready")},
      {"a folder in the way of the rename", dir.Path("taken")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto ready = ReadyFile::Write(k.path, "x");
    ASSERT_FALSE(ready);
    EXPECT_TRUE(ready.error().message().starts_with("ready file " + k.path + ": ")) << ready.error().message();
  }
  // Temporary names start with the target's path, so one left over from "taken" would lie here as
  // a second entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no file left";
  EXPECT_TRUE(fs::is_directory(dir.Path("taken")));
}

}  // namespace
}  // namespace kv::kvdsim
