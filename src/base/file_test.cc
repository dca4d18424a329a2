#include "base/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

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

// The names in a directory.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The new content reaches the path through a new file that replaces the old
// one, or in place where replacing would lose what the path is; a failure
// leaves the old content and no stray file.
TEST(ReplaceFileInPieces, ReplacesWholeOrWritesInPlace) {
  const testing::TempDir temp("kv-file-test-");
  const std::string dir = temp.path();
  const mode_t old_mask = ::umask(022);
  int fifo_reader = -1;
  struct stat before {};
  struct Case {
    const char* name;
    std::function<void(const std::string&)> setup;  // given the case's folder
    bool fails;                                     // the writer fails half-way
    std::string want;                               // the content at "f" after
    mode_t want_mode;                               // of what "f" names after
    std::set<std::string> want_names;               // the folder's names after
    bool replaced;                                  // "f" names another file now
  };
  const Case cases[] = {
      {"new file", [](const std::string&) {}, false, "new content", 0600, {"f"}, true},
      {"existing file keeps its mode",
       [](const std::string& d) {
         std::ofstream(d + "/f") << "old";
         ::chmod((d + "/f").c_str(), 0644);
       },
       false, "new content", 0644, {"f"}, true},
      {"failure keeps the old file",
       [](const std::string& d) {
         std::ofstream(d + "/f") << "old";
         ::chmod((d + "/f").c_str(), 0640);
       },
       true, "old", 0640, {"f"}, false},
      {"failure makes no new file", [](const std::string&) {}, true, "", 0, {}, false},
      {"link followed, target replaced, link kept",
       [](const std::string& d) {
         std::filesystem::create_directory(d + "/elsewhere");
         std::ofstream(d + "/elsewhere/target") << "old";
         ::chmod((d + "/elsewhere/target").c_str(), 0604);
         std::filesystem::create_symlink("elsewhere/../elsewhere/target", d + "/f");
       },
       false, "new content", 0604, {"elsewhere", "f"}, true},
      {"link to no file makes its target",
       [](const std::string& d) { std::filesystem::create_symlink("target", d + "/f"); },
       false, "new content", 0600, {"f", "target"}, false},
      {"several links: in place",
       [](const std::string& d) {
         std::ofstream(d + "/f") << "old content that is longer";
         ASSERT_EQ(::link((d + "/f").c_str(), (d + "/other").c_str()), 0);
       },
       false, "new content", 0644, {"f", "other"}, false},
      {"FIFO: in place",
       [&fifo_reader](const std::string& d) {
         ::mkfifo((d + "/f").c_str(), 0600);
         fifo_reader = ::open((d + "/f").c_str(), O_RDONLY | O_NONBLOCK);
       },
       false, "", 0600, {"f"}, false},
  };
  for (const Case& c : cases) {
    const std::string d = dir + "/" + c.name;
    std::filesystem::create_directory(d);
    c.setup(d);
    const std::string path = d + "/f";
    const bool existed = ::stat(path.c_str(), &before) == 0;
    auto written = ReplaceFileInPieces(path, 0600, [&](const FileSink& sink) -> Result<void> {
      if (auto put = sink("new "); !put) return put;
      if (c.fails) return Fail("stopped");
      return sink("content");
    });
    if (c.fails) {
      ASSERT_FALSE(written.has_value()) << c.name;
      EXPECT_EQ(written.error().message(), "stopped") << c.name;
    } else {
      ASSERT_TRUE(written.has_value()) << c.name << ": " << written.error().message();
    }
    EXPECT_EQ(Names(d), c.want_names) << c.name;
    struct stat after {};
    const bool exists = ::stat(path.c_str(), &after) == 0;
    if (c.want_names.empty()) {
      EXPECT_FALSE(exists) << c.name;
      continue;
    }
    ASSERT_TRUE(exists) << c.name;
    EXPECT_EQ(after.st_mode & 07777, c.want_mode) << c.name;
    if (existed) {
      EXPECT_EQ(after.st_ino != before.st_ino, c.replaced) << c.name;
    }
    if (S_ISFIFO(after.st_mode)) {
      char buf[64] = {};
      EXPECT_EQ(::read(fifo_reader, buf, sizeof buf), 11) << c.name;
      EXPECT_EQ(std::string(buf), "new content") << c.name;
      ::close(fifo_reader);
      continue;
    }
    EXPECT_EQ(ReadFile(path).value_or("?"), c.want) << c.name;
  }
  // Each name of the file with several links sees the new content; the
  // link is still a link.
  EXPECT_EQ(ReadFile(dir + "/several links: in place/other").value_or("?"), "new content");
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/link followed, target replaced, link kept/f"));
  EXPECT_EQ(Names(dir + "/link followed, target replaced, link kept/elsewhere"), std::set<std::string>{"target"});
  ::umask(old_mask);
}

// The old file's owner and group go to the new one (only a privileged
// process may give a file away).
TEST(ReplaceFileInPieces, KeepsTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const testing::TempDir temp("kv-file-test-");
  const std::string path = temp.Path("f");
  ASSERT_TRUE(temp.Put("f", "old"));
  ASSERT_EQ(::chown(path.c_str(), 4321, 8765), 0);
  ASSERT_EQ(::chmod(path.c_str(), 04640), 0);  // set-user-ID too: chown would clear it
  ASSERT_TRUE(ReplaceFileInPieces(path, 0600, [](const FileSink& sink) { return sink("new"); }).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  EXPECT_EQ(st.st_mode & 07777, 04640u);
  EXPECT_EQ(ReadFile(path).value_or("?"), "new");
}

// A symbolic link in a sticky folder that others may write is followed only
// when it belongs to this user or to the folder's owner, wherever it stands
// in the path; a refused one leaves everything as it was.
TEST(ReplaceFileInPieces, FollowsLinksInSharedFoldersOnlyFromTheirOwners) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
  constexpr uid_t kOther = 4321;
  struct Case {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t link_owner;
    const char* write;  // the path written, under the case's folder
    const char* refused_link;  // under the case's folder; null when the write succeeds
  };
  const Case cases[] = {
      {"another user's link", 01777, 0, kOther, "shared/f", "shared/f"},
      {"another user's link to no file", 01777, 0, kOther, "shared/dangling", "shared/dangling"},
      {"another user's link to a folder", 01777, 0, kOther, "shared/d/target", "shared/d"},
      {"a link of ours to another user's link", 01777, 0, kOther, "mine", "shared/f"},
      {"our own link", 01777, 0, 0, "shared/f", nullptr},
      {"the folder owner's link", 01777, kOther, kOther, "shared/f", nullptr},
      {"not sticky", 0777, 0, kOther, "shared/f", nullptr},
      {"sticky, writable by the group only", 01775, 0, kOther, "shared/f", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir temp("kv-file-test-");
    const std::string dir = temp.path();
    const std::string target = dir + "/target";
    const std::string shared = dir + "/shared";
    ASSERT_TRUE(temp.Put("target", "root only"));
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    for (const char* link : {"f", "dangling", "d"}) {
      const std::string to = std::string(link) == "f" ? target : std::string(link) == "d" ? dir : dir + "/new";
      ASSERT_EQ(::symlink(to.c_str(), (shared + "/" + link).c_str()), 0);
      ASSERT_EQ(::lchown((shared + "/" + link).c_str(), c.link_owner, static_cast<gid_t>(-1)), 0);
    }
    ASSERT_EQ(::symlink("shared/f", (dir + "/mine").c_str()), 0);
    ASSERT_EQ(::chown(shared.c_str(), c.folder_owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);

    const std::string path = dir + "/" + c.write;
    auto written = ReplaceFileInPieces(path, 0600, [](const FileSink& sink) { return sink("new"); });
    if (c.refused_link == nullptr) {
      ASSERT_TRUE(written.has_value()) << written.error().message();
      EXPECT_EQ(ReadFile(target).value_or("?"), "new");
      EXPECT_TRUE(std::filesystem::is_symlink(shared + "/f"));
      continue;
    }
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message(),
              "open " + path + ": symbolic link " + dir + "/" + c.refused_link + " not followed: it belongs to user " +
                  std::to_string(kOther) +
                  " in a sticky folder others may write, where only a link of this user (0) or of the "
                  "folder's owner (0) is followed");
    EXPECT_EQ(ReadFile(target).value_or("?"), "root only");
    EXPECT_FALSE(std::filesystem::exists(dir + "/new"));
    EXPECT_EQ(Names(dir), (std::set<std::string>{"mine", "shared", "target"}));
    EXPECT_EQ(Names(shared), (std::set<std::string>{"d", "dangling", "f"}));
  }
}

// A file the user may write in a folder the user may not write to takes the
// new content in place; nothing else appears in the folder.
TEST(ReplaceFileInPieces, WritesInPlaceWhereTheFolderIsNotWritable) {
  const testing::TempDir temp("kv-file-test-");
  const std::string path = temp.Path("f");
  ASSERT_TRUE(temp.Put("f", "old"));
  // Root may write anywhere: the writer runs as another user.
  const bool root = ::geteuid() == 0;
  const uid_t user = root ? 65534 : ::geteuid();
  const gid_t group = root ? 65534 : ::getegid();
  ASSERT_EQ(::chown(path.c_str(), user, group), 0);
  ASSERT_EQ(::chown(temp.path().c_str(), user, group), 0);
  ASSERT_EQ(::chmod(temp.path().c_str(), 0555), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (root && (::setgid(group) != 0 || ::setuid(user) != 0)) ::_exit(2);
    auto written = ReplaceFileInPieces(path, 0600, [](const FileSink& sink) { return sink("new"); });
    ::_exit(written ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::chmod(temp.path().c_str(), 0700);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(path).value_or("?"), "new");
  EXPECT_EQ(Names(temp.path()), std::set<std::string>{"f"});
}

}  // namespace
}  // namespace kv
