/*
 * Exercises the file helpers against real descriptors, pipes, temporary files and environment
 * variables instead of mocks. Most tests walk a table of cases in which an empty expected string
 * picks the other branch: success where it stands for an error, failure where it stands for a
 * result. The two pipe tests need a second thread, and there closing the write end is what lets
 * the bounded read finish. Threads are joined before any fatal assertion, since leaving a test
 * with a joinable thread ends the process.
 */
#include "base/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace kv {
namespace {

using testing::ScopedEnv;

TEST(ReadBounded, KeepsAtMostTheBoundFromFilesAndStreams) {
  const testing::TempDir temp("kv-fs-test-");
  const std::string big(40000, 'x');  // more than one read
  // The unnamed stream is destroyed at the end of the statement, so the bytes are flushed and the
  // file closed before any case reads it.
  std::ofstream(temp.Path("big"), std::ios::binary) << big;
  std::ofstream(temp.Path("small"), std::ios::binary) << "abc";
  struct Case {
    const char* name;
    std::string path;
    std::size_t bound;
    std::string want;   // on success
    std::string error;  // empty on success; "too large" for ErrTooLarge
  };
  // The bound is inclusive: three bytes pass with bound 3, while with bound 2 the size check
  // refuses them before anything is read. A directory opens read-only without error and fails only
  // at the first read, hence "read" and not "open" in its message. The NUL paths are built with an
  // explicit length because a plain literal would end at the NUL.
  const Case cases[] = {
      {"within", temp.Path("small"), 10, "abc", ""},
      {"at the bound", temp.Path("small"), 3, "abc", ""},
      {"one beyond", temp.Path("small"), 2, "", "too large"},
      {"large file", temp.Path("big"), big.size(), big, ""},
      {"large file beyond", temp.Path("big"), big.size() - 1, "", "too large"},
      {"missing", temp.Path("missing"), 10, "", "open " + temp.Path("missing") + ": No such file or directory"},
      {"directory", temp.path(), 10, "", "read " + temp.path() + ": Is a directory"},
      {"NUL in the path", temp.Path(std::string("a\0b", 3)), 10, "",
       "open " + temp.Path(std::string("a\0b", 3)) + ": Invalid argument"},
  };
  for (const Held held : {Held::kPlain, Held::kSecret}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (held == Held::kSecret ? " (secret)" : ""));
      auto got = ReadBounded(c.path, c.bound, held);
      if (c.error.empty()) {
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, c.want);
        // Strictly greater, so one more byte can be appended without a reallocation, which for a
        // secret would leave an unwiped copy behind.
        EXPECT_GT(got->capacity(), got->size());
      } else if (c.error == "too large") {
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().Is(ErrTooLarge)) << got.error().message();
      } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), c.error);
      }
    }
  }
}

// A pipe has no size to check first: the bound holds as the bytes arrive.
TEST(ReadBounded, StopsAStreamThatGoesBeyondTheBound) {
  // With a bound of 20000, 5000 bytes come back whole and 50000 fail. The larger length still fits
  // Linux's default pipe buffer of 65536 bytes, so the writer can finish although the reader stops
  // early; a length well beyond it could block the join below.
  for (const std::size_t length : {std::size_t{5000}, std::size_t{50000}}) {
    for (const Held held : {Held::kPlain, Held::kSecret}) {
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      std::thread writer([&] {
        const std::string bytes(length, 'p');
        (void)!::write(fds[1], bytes.data(), bytes.size());
        ::close(fds[1]);
      });
      const UniqueFd in(fds[0]);
      auto within = ReadBounded(in.get(), 20000, "read pipe", held);
      // Joined while the read end is still open: closing that first could raise SIGPIPE in the
      // writer.
      writer.join();
      if (length <= 20000) {
        ASSERT_TRUE(within) << within.error().message();
        EXPECT_EQ(*within, std::string(length, 'p'));
      } else {
        ASSERT_FALSE(within);
        EXPECT_TRUE(within.error().Is(ErrTooLarge)) << within.error().message();
      }
    }
  }
}

// Partial writes go on to the end; a descriptor that takes no more says why.
TEST(WriteAll, WritesEveryByteOrSaysWhy) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string bytes(300000, 'w');  // beyond a pipe's buffer: written in parts
  std::string got;
  // The pipe must be drained while WriteAll runs, or the write would block once the buffer is
  // full. The bound equals the exact length, so one surplus byte would turn the result into "?"
  // and fail the comparison.
  std::thread reader([&] {
    const UniqueFd in(fds[0]);
    got = ReadBounded(in.get(), bytes.size(), "read pipe").value_or("?");
  });
  {
    // The inner block closes the write end before the join; without that the reader would never
    // see the end of the stream.
    const UniqueFd out(fds[1]);
    // Not a fatal assertion, because returning here would destroy the reader thread unjoined.
    EXPECT_TRUE(WriteAll(out.get(), bytes, "write pipe"));
  }
  reader.join();
  EXPECT_EQ(got, bytes);

  const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (!full.valid()) GTEST_SKIP() << "no /dev/full";
  auto failed = WriteAll(full.get(), "x", "write /dev/full");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "write /dev/full: No space left on device");
}

TEST(CheckPrivate, RefusesFilesOthersMayReadOrWrite) {
  struct Case {
    mode_t mode;
    std::string error;  // empty when private
  };
  // Reading is checked before writing, so 0666 is reported as readable. File type bits are masked
  // out of the message: 0100622 is shown as 0622.
  const Case cases[] = {
      {0600, ""},
      {0400, ""},
      {0700, ""},
      {0611, ""},  // search bits give no one the bytes
      {0100600, ""},
      {0644, "readable by others (mode 0644); run chmod 600 /p"},
      {0640, "readable by others (mode 0640); run chmod 600 /p"},
      {0604, "readable by others (mode 0604); run chmod 600 /p"},
      {0666, "readable by others (mode 0666); run chmod 600 /p"},
      {0620, "writable by others (mode 0620); run chmod 600 /p"},
      {0602, "writable by others (mode 0602); run chmod 600 /p"},
      {0100622, "writable by others (mode 0622); run chmod 600 /p"},
  };
  for (const Case& c : cases) {
    // The trace prints the mode in decimal: 0644 appears as 420.
    SCOPED_TRACE(c.mode);
    auto got = CheckPrivate(c.mode, ::geteuid(), "/p");
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  // The mode alone would pass, so only the owner can cause this failure.
  auto other = CheckPrivate(0600, ::geteuid() + 1, "/p");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "not owned by you (owner " + std::to_string(::geteuid() + 1) + ")");
}

TEST(CheckPrivate, UnchangedRefusesOnlyWhatOthersMayChange) {
  const uid_t me = ::geteuid();
  const std::string not_owned = "not owned by you or root (owner 12345); remove it or make it yours";
  // Ownership is checked before the mode, so 0666 with a foreign owner gives the ownership
  // message. The sticky bit survives the mask and does not excuse a folder others can write:
  // 041777 is refused as mode 1777.
  const struct {
    mode_t mode;
    uid_t owner;
    std::string error;  // empty when trusted
  } cases[] = {
      {0600, me, ""},
      {0644, me, ""},
      {040755, me, ""},
      {0644, 0, ""},  // root's
      {0664, me, "writable by others (mode 0664); run chmod go-w /p"},
      {0646, 0, "writable by others (mode 0646); run chmod go-w /p"},
      {041777, me, "writable by others (mode 1777); run chmod go-w /p"},
      {0600, 12345, not_owned},
      {0666, 12345, not_owned},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // If the tests run as this very user, the owner is no longer foreign and the expected refusal
    // would not come.
    if (c.owner == 12345 && me == 12345) continue;
    auto got = CheckPrivate(c.mode, c.owner, "/p", Keep::kUnchanged);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  // kSecret is the rule above.
  EXPECT_EQ(CheckPrivate(0644, me, "/p", Keep::kSecret).error().message(),
            CheckPrivate(0644, me, "/p").error().message());
}

// The home folder the password database gives this user, or "" when none.
std::string DatabaseHome() {
  const passwd* pw = ::getpwuid(::geteuid());
  // Returning a std::string copies the folder out of getpwuid's static storage, which a later call
  // may overwrite.
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
}

TEST(XdgDir, TheVariableIfAbsoluteElseUnderAnAbsoluteHome) {
  std::string database = DatabaseHome();
  while (database.size() > 1 && database.back() == '/') database.pop_back();
  // Builds the expected path without calling JoinPath. A home that is not absolute gives an empty
  // string, which the loop reads as ErrNoHome; the root is dropped before the suffix so that "/"
  // gives "/.config" and not "//.config".
  const auto under = [](const std::string& home, const char* suffix) {
    if (!home.starts_with('/')) return std::string();
    return (home == "/" ? "" : home) + suffix;
  };
  struct Case {
    XdgKind kind;
    const char* xdg;   // nullptr: unset
    const char* home;  // nullptr: unset
    std::string want;  // empty: ErrNoHome
  };
  const Case cases[] = {
      {XdgKind::kConfig, "/x/config", "/home/u", "/x/config"},
      {XdgKind::kConfig, "/x/config//", "/home/u", "/x/config"},
      {XdgKind::kConfig, "/", "/home/u", "/"},
      {XdgKind::kConfig, "", "/home/u", "/home/u/.config"},
      {XdgKind::kConfig, "relative", "/home/u/", "/home/u/.config"},
      {XdgKind::kConfig, nullptr, "/", "/.config"},
      {XdgKind::kConfig, nullptr, "//", "/.config"},
      {XdgKind::kConfig, nullptr, "home/u", under(database, "/.config")},
      {XdgKind::kConfig, nullptr, "", under(database, "/.config")},
      {XdgKind::kConfig, nullptr, nullptr, under(database, "/.config")},
      {XdgKind::kState, "/x/state/", "/home/u", "/x/state"},
      {XdgKind::kState, "state", "/home/u", "/home/u/.local/state"},
      {XdgKind::kState, nullptr, "/", "/.local/state"},
      {XdgKind::kState, nullptr, "relative", under(database, "/.local/state")},
      {XdgKind::kState, nullptr, nullptr, under(database, "/.local/state")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind == XdgKind::kConfig ? "config" : "state") + " xdg=" +
                 (c.xdg ? c.xdg : "(unset)") + " home=" + (c.home ? c.home : "(unset)"));
    const ScopedEnv xdg(c.kind == XdgKind::kConfig ? "XDG_CONFIG_HOME" : "XDG_STATE_HOME", c.xdg);
    // HOME is set for every case, even where the XDG variable wins, so the outcome does not depend
    // on the environment of the test run.
    const ScopedEnv home("HOME", c.home);
    auto got = XdgDir(c.kind);
    if (c.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Is(ErrNoHome));
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(JoinPath, PutsOneSlashBetween) {
  struct Case {
    const char* dir;
    const char* name;
    const char* want;
  };
  // An empty folder adds no slash, so a relative name stays relative instead of moving to the
  // root.
  const Case cases[] = {
      {"/a", "b/c", "/a/b/c"}, {"/a/", "b", "/a/b"}, {"/", "b", "/b"}, {"", "b", "b"}, {"a", "b", "a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.want) << c.dir << " + " << c.name;
}

// F_GETFD only queries the descriptor's flags and fails when the number is not open, so the probe
// changes nothing.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItHoldsOnce) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    UniqueFd a(fds[0]);
    UniqueFd b(fds[1]);
    UniqueFd moved(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(moved.get(), fds[0]);
    moved = std::move(b);  // closes fds[0], takes fds[1]
    EXPECT_FALSE(IsOpen(fds[0]));
    EXPECT_TRUE(IsOpen(fds[1]));
    const int released = moved.release();
    EXPECT_EQ(released, fds[1]);
    // After release the object holds -1, so this assignment closes nothing and takes the
    // descriptor back; the end of the block then closes it.
    moved = UniqueFd(released);
  }
  EXPECT_FALSE(IsOpen(fds[1]));
}

}  // namespace
}  // namespace kv
