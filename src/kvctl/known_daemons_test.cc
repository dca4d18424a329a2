/*
 * Exercises the known-daemons functions against real files, links and folders in a temporary
 * directory. The first tests go from a URL and a dialled address to the entries a daemon is listed
 * under, then to the path of the file; the later ones feed such names, with digests built from
 * small seeds, to CheckDaemonKey and VerifyDaemonKey. Results are judged twice, by the verdict or
 * message returned and by the bytes left on disk, since a refusal must also leave the file as it
 * was. Some expectations depend on the user running the tests, because root is not held back by
 * permission bits and can give files away. The last test forks processes that record into one file
 * at once.
 */
#include "kvctl/known_daemons.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/file.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace kv::kvctl {
namespace {

// Gives a digest that depends on the seed alone, so an expected line can be rebuilt anywhere in
// the tests. Two different seeds never give the same digest: 31 is odd, so seed * 31 modulo 256
// differs for each of the 256 seeds, and with it the first byte.
net::KeyDigest Key(unsigned char seed) {
  net::KeyDigest k{};
  // The cast keeps the low eight bits: seed 1 starts at 31 and counts up, while seed 200 gives
  // 6200, which wraps to 56.
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<unsigned char>(seed * 31 + i);
  return k;
}

// Builds one whole line as the file holds it, line break included; a test that needs an unfinished
// last line has to strip the break itself.
std::string Line(unsigned char seed, const std::string& name) { return DigestText(Key(seed)) + " " + name + "\n"; }

// The lines of a file that are not comments.
std::vector<std::string> Entries(const std::string& path) {
  std::vector<std::string> lines;
  // A file that cannot be read counts as empty here, so a missing file and one with only comments
  // both give no entries.
  std::istringstream in(ReadFile(path).value_or(""));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

// Keeps the set-ID and sticky bits along with the permissions, so an unexpected special bit fails
// a comparison too. A failed stat gives 0, which matches none of the modes the tests expect.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(DigestText, Sha256AndUnpaddedBase64) {
  EXPECT_EQ(DigestText(net::KeyDigest{}), "SHA256:" + std::string(43, 'A'));
  // The 7 is the length of "SHA256:". The digest's 32 bytes are 256 bits, which is 42 groups of
  // six and 4 bits over, hence 43 characters; padding would add a 44th.
  EXPECT_EQ(DigestText(Key(1)).size(), 7u + 43u);
}

TEST(DaemonName, TheNameAsTheUserReachedIt) {
  struct Case {
    const char* url;
    const char* address;  // as the exchange dials it
    const char* name;
  };
  // Lower case is for hosts only: "/tmp/Kvd" keeps its capital because paths may differ by case
  // alone, while "KVD.Example:7000" is folded. User and password never reach the name, and a bare
  // dnssd name gains ".local." so that both ways of writing it meet in one entry.
  const Case cases[] = {
      {"kv://", "", "/var/tmp/kelvane/kvd"},
      {"kv:///tmp/a%20b/kvd", "/tmp/a b/kvd", "/tmp/a b/kvd"},
      {"kv:///tmp/Kvd", "/tmp/Kvd", "/tmp/Kvd"},
      {"kv://KVD.Example:7000", "KVD.Example:7000", "kvd.example:7000"},
      {"kv://alice:pw@Host:7000", "Host:7000", "host:7000"},
      {"kv://[FE80::1]:7000", "[FE80::1]:7000", "[fe80::1]:7000"},
      // dnssd: the full host name from the URL, not the address resolved.
      {"dnssd://Office-Mac", "192.0.2.2:7000", "office-mac.local."},
      {"dnssd://office-mac.local.", "192.0.2.2:7000", "office-mac.local."},
      {"dnssd://lab.example.", "[2001:db8::2]:7000", "lab.example."},
  };
  for (const Case& c : cases) {
    auto url = ParseConnectionURL(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(DaemonName(*url, c.address), c.name) << c.url;
  }
}

// Every spelling of one address gives the same entry: what it reaches.
TEST(DaemonEntries, TheAddressReachedWhateverItsSpelling) {
  testing::TempDir dir("kvctl-entries-");
  ASSERT_EQ(::mkdir(dir.Path("D").c_str(), 0700), 0);
  ASSERT_TRUE(dir.Put("D/kvd", ""));
  ASSERT_EQ(::symlink(dir.Path("D/kvd").c_str(), dir.Path("link").c_str()), 0);
  char real[PATH_MAX];
  // The temporary directory may itself lie below a symbolic link, so the expected entry is
  // resolved as well instead of being put together from dir.path().
  ASSERT_NE(::realpath(dir.Path("D/kvd").c_str(), real), nullptr);
  const std::string socket = real;
  const std::string top = dir.path();
  struct Case {
    std::string url;
    std::vector<std::string> entries;
  };
  const std::vector<std::string> v4 = {"127.0.0.1:7000"}, v6 = {"[::1]:7000"};
  // The IPv4 rows are the old inet_aton forms of one address: in 127.1 the last part fills the
  // remaining three bytes, 0x7f000001 and 2130706433 are the whole 32 bits as one number, and 0177
  // is octal for 127. The port is different: 07000 must be read as decimal 7000, not as octal,
  // which would be 3584.
  const Case cases[] = {
      {"kv://" + top + "/D/kvd", {socket}},
      {"kv://" + top + "//D//kvd", {socket}},
      {top + "/D/./kvd", {socket}},
      {top + "/D/x/../kvd", {socket}},
      {top + "/link", {socket}},
      {"kv://127.0.0.1:7000", v4},
      {"kv://127.1:7000", v4},
      {"kv://0x7f000001:7000", v4},
      {"kv://2130706433:7000", v4},
      {"kv://127.000.000.001:7000", v4},
      {"kv://0177.0.0.1:7000", v4},
      {"kv://[::ffff:127.0.0.1]:7000", v4},
      {"kv://127.0.0.1:07000", v4},
      {"kv://[::1]:7000", v6},
      {"kv://[0:0:0:0:0:0:0:1]:7000", v6},
      {"kv://[::0001]:7000", v6},
      {"kv://[::1]:007000", v6},
      {"kv://[2001:DB8:0:0::1]:7000", {"[2001:db8::1]:7000"}},
      {"dnssd://Office-Mac", {"office-mac.local."}},
  };
  // D/x has to exist before the loop, since realpath looks up each component, even one that ".."
  // leaves again. Without it "/D/x/../kvd" could not be resolved and would come back as dialled.
  ASSERT_EQ(::mkdir(dir.Path("D/x").c_str(), 0700), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = ParseConnectionURL(c.url);
    ASSERT_TRUE(url) << url.error().message();
    // The dnssd row is given an address that does not appear in its expected entry, which shows
    // that the entry is taken from the URL.
    const std::string address = url->scheme == "dnssd" ? "192.0.2.2:7000" : AddressOf(*url);
    EXPECT_EQ(DaemonEntries(*url, address), c.entries);
  }
  // A host name: the address it reaches, and the name in lower case.
  auto localhost = ParseConnectionURL("kv://LocalHost:7000");
  ASSERT_TRUE(localhost);
  // No connected address is passed, so the numeric entry has to come from a lookup of the name.
  const std::vector<std::string> entries = DaemonEntries(*localhost, AddressOf(*localhost));
  ASSERT_EQ(entries.size(), 2u);
  // Which loopback address comes first depends on the machine's resolver, so either is accepted.
  // The order of the two entries is fixed: numeric first, name second.
  EXPECT_TRUE(entries[0] == "127.0.0.1:7000" || entries[0] == "[::1]:7000") << entries[0];
  EXPECT_EQ(entries[1], "localhost:7000");
  // A socket that is not there keeps its spelling.
  auto missing = ParseConnectionURL(top + "//missing");
  // realpath fails on a path that does not exist, so the double slash stays in the entry.
  EXPECT_EQ(DaemonEntries(*missing, AddressOf(*missing)), std::vector<std::string>{top + "//missing"});
}

// The address the connection reached, when known, is the numeric entry,
// whatever a lookup of the name would give first.
TEST(DaemonEntries, TheAddressTheConnectionReached) {
  auto localhost = ParseConnectionURL("kv://LocalHost:07000");
  ASSERT_TRUE(localhost);
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(7000);
  ASSERT_EQ(::inet_pton(AF_INET, "127.0.0.2", &v4.sin_addr), 1);
  EXPECT_EQ(DaemonEntries(*localhost, AddressOf(*localhost), reinterpret_cast<const sockaddr*>(&v4)),
            (std::vector<std::string>{"127.0.0.2:7000", "localhost:7000"}));
  // A dual-stack socket reports an IPv4 peer in this mapped form. It must come out as plain IPv4,
  // or one daemon would be listed under two entries depending on the socket used.
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  mapped.sin6_port = htons(7000);
  ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.3", &mapped.sin6_addr), 1);
  EXPECT_EQ(DaemonEntries(*localhost, AddressOf(*localhost), reinterpret_cast<const sockaddr*>(&mapped)),
            (std::vector<std::string>{"127.0.0.3:7000", "localhost:7000"}));
  // The copy keeps the family and port already set; only the address is replaced.
  sockaddr_in6 v6 = mapped;
  ASSERT_EQ(::inet_pton(AF_INET6, "0:0:0:0:0:0:0:1", &v6.sin6_addr), 1);
  auto numeric = ParseConnectionURL("kv://[::0001]:7000");
  ASSERT_TRUE(numeric);
  // The URL gives a numeric address and no host name, so there is no second entry.
  EXPECT_EQ(DaemonEntries(*numeric, AddressOf(*numeric), reinterpret_cast<const sockaddr*>(&v6)),
            std::vector<std::string>{"[::1]:7000"});
}

using testing::ScopedEnv;

TEST(KnownDaemonsPath, FromXdgConfigHomeElseTheHomeFolder) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* path;
  };
  // The second and fourth rows end the folder in a slash, which must not be doubled in the path. A
  // null pointer leaves the variable unset, as opposed to the empty string in the third row; both
  // fall back to HOME.
  const Case cases[] = {
      {"/x/config", "/home/u", "/x/config/kvctl/known_daemons"},
      {"/x/config/", "/home/u", "/x/config/kvctl/known_daemons"},
      {"", "/home/u", "/home/u/.config/kvctl/known_daemons"},
      {nullptr, "/home/u/", "/home/u/.config/kvctl/known_daemons"},
      {"relative", "/home/u", "/home/u/.config/kvctl/known_daemons"},  // not absolute: ignored
  };
  for (const Case& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto path = KnownDaemonsPath();
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, c.path);
  }
  // No HOME: the user database's home folder.
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  auto path = KnownDaemonsPath();
  ASSERT_TRUE(path) << path.error().message();
  // Only the end is compared, because the home folder depends on the account running the test.
  EXPECT_TRUE(path->ends_with("/.config/kvctl/known_daemons")) << *path;
}

// Gives each test a directory of its own and a path two folders below it, neither of which exists
// at first. A test that writes the file by hand must make the folders before; the others leave
// that to CheckDaemonKey.
class KnownDaemonsFile : public ::testing::Test {
 protected:
  testing::TempDir dir_{"kvctl-known-"};
  // Has to stay declared after dir_: members are initialised in order of declaration, and this one
  // is built from dir_.
  const std::string path_ = dir_.Path("config/kvctl/known_daemons");
};

TEST_F(KnownDaemonsFile, RemembersANewNameThenKnowsItAndRefusesAnotherKey) {
  // The name holds a space on purpose: only the first space after the digest separates, and the
  // rest of the line is the name.
  auto first = CheckDaemonKey(path_, "/tmp/kvd sock", Key(1));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->verdict, KeyCheck::kRemembered);
  EXPECT_EQ(Entries(path_), std::vector<std::string>{DigestText(Key(1)) + " /tmp/kvd sock"});
  EXPECT_EQ(ModeOf(path_), 0600u);
  EXPECT_EQ(ModeOf(dir_.Path("config/kvctl")), 0700u);
  EXPECT_EQ(ModeOf(dir_.Path("config")), 0700u);

  // Another name is added below; the first is known by its key, silently.
  ASSERT_EQ(CheckDaemonKey(path_, "host:7000", Key(2))->verdict, KeyCheck::kRemembered);
  // Taken after both names are recorded, so that the later checks can show that neither a known
  // nor a changed key alters a single byte.
  const std::string before = ReadFile(path_).value_or("");
  auto known = CheckDaemonKey(path_, "/tmp/kvd sock", Key(1));
  ASSERT_TRUE(known);
  EXPECT_EQ(known->verdict, KeyCheck::kKnown);
  EXPECT_EQ(ReadFile(path_).value_or(""), before) << "nothing written for a known daemon";

  // Another key under a known name: the line that holds the old one.
  auto changed = CheckDaemonKey(path_, "host:7000", Key(3));
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->verdict, KeyCheck::kChanged);
  EXPECT_EQ(changed->remembered, Key(2));
  std::size_t header_lines = 0;
  // Counts every line break in the file, not just those of comments. Lines are numbered from 1 and
  // host:7000 was added last, so the count is its line number: with h comment lines on top it is h
  // + 2.
  for (char c : before) header_lines += c == '\n';
  EXPECT_EQ(changed->line, header_lines) << "the last line of the file";
  EXPECT_EQ(ChangedKeyMessage(path_, "host:7000", Key(3), *changed),
            "the key of host:7000 has changed (" + DigestText(Key(3)) + ", remembered " + DigestText(Key(2)) + " at " +
                path_ + " line " + std::to_string(header_lines) + "); remove that line if the change is expected");
  EXPECT_EQ(ReadFile(path_).value_or(""), before) << "a changed key is not recorded";
}

TEST_F(KnownDaemonsFile, LinesWrittenByHandAreRead) {
  ASSERT_TRUE(MakeDirectories(DirectoryOf(path_), 0700));
  // Comments, empty lines, a name with spaces, no final line break; a name
  // may be listed twice, and any of its keys is known.
  std::string last = Line(5, "last");
  last.pop_back();
  // The lines as numbered: 1 the comment, 2 empty, 3 "a b", 4 and 5 the two keys of host:1, 6
  // "last" without its break. Skipped lines count too, or the number in the message would send the
  // user to the wrong line.
  ASSERT_TRUE(kv::WriteFileInPieces(path_, 0600, [&](const FileSink& sink) {
    return sink("# mine\n\n" + Line(1, "a b") + Line(2, "host:1") + Line(4, "host:1") + last);
  }));
  EXPECT_EQ(CheckDaemonKey(path_, "a b", Key(1))->verdict, KeyCheck::kKnown);
  // Key 4 is on the second line of the name, so a lookup must not stop at the first line whose key
  // differs.
  EXPECT_EQ(CheckDaemonKey(path_, "host:1", Key(4))->verdict, KeyCheck::kKnown);
  auto changed = CheckDaemonKey(path_, "host:1", Key(9));
  EXPECT_EQ(changed->verdict, KeyCheck::kChanged);
  EXPECT_EQ(changed->line, 4u) << "the first line of the name";
  EXPECT_EQ(CheckDaemonKey(path_, "last", Key(5))->verdict, KeyCheck::kKnown);
  // Recording after a last line without a line break starts a new line.
  EXPECT_EQ(CheckDaemonKey(path_, "new", Key(6))->verdict, KeyCheck::kRemembered);
  EXPECT_EQ(Entries(path_).back(), DigestText(Key(6)) + " new");
  // Had the new entry been joined to the unfinished line, the name read there would no longer be
  // "last".
  EXPECT_EQ(CheckDaemonKey(path_, "last", Key(5))->verdict, KeyCheck::kKnown);
}

TEST_F(KnownDaemonsFile, AMalformedOrUnreadableFileStopsTheRun) {
  const std::string good = Line(1, "a");
  struct Case {
    std::string content;
    std::string reason;
  };
  // Each row breaks one rule. Cutting the digest text to 49 characters and adding "*" keeps its
  // length of 50, so only the character is wrong. The carriage return counts as part of the name.
  // The long line is 50 + 1 + 4096 = 4147 bytes. The last row is nothing but empty lines, which
  // would be skipped, so its size alone must stop it.
  const Case cases[] = {
      {good + "SHA256:abc a\n", "line 2: not \"SHA256:<Base64 digest> <name>\""},
      {good + DigestText(Key(2)) + "\n", "line 2: not \"SHA256:<Base64 digest> <name>\""},
      {good + DigestText(Key(2)) + " \n", "line 2: not \"SHA256:<Base64 digest> <name>\""},
      {"MD5:" + DigestText(Key(2)).substr(7) + " a\n", "line 1: not \"SHA256:<Base64 digest> <name>\""},
      {DigestText(Key(2)).substr(0, 49) + "*" + " a\n", "line 1: not \"SHA256:<Base64 digest> <name>\""},
      {good + DigestText(Key(2)) + " b\r\n", "line 2: holds a control character"},
      {good + DigestText(Key(2)) + " " + std::string(kMaxLineBytes, 'x') + "\n", "line 2: longer than 4096 bytes"},
      {std::string(kMaxFileBytes + 1, '\n'), "larger than 1 MiB"},
  };
  ASSERT_TRUE(MakeDirectories(DirectoryOf(path_), 0700));
  for (const Case& c : cases) {
    ASSERT_TRUE(kv::WriteFileInPieces(path_, 0600, [&](const FileSink& sink) { return sink(c.content); }));
    // Whether the name is in it or not, the whole file is checked.
    for (const char* name : {"a", "zzz"}) {
      auto r = CheckDaemonKey(path_, name, Key(1));
      ASSERT_FALSE(r) << c.reason;
      EXPECT_EQ(r.error().message(), "known daemons file \"" + path_ + "\": " + c.reason);
    }
  }
  // Not a regular file, or a path that cannot be opened for reading.
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
  auto folder = CheckDaemonKey(path_, "a", Key(1));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "known daemons file \"" + path_ + "\": not a regular file");
  // Going through a plain file gives ENOTDIR, not the ENOENT of a missing file, so it must be an
  // error and not a reason to create the file.
  ASSERT_TRUE(dir_.Put("plain", "x"));
  auto below_a_file = CheckDaemonKey(dir_.Path("plain/known_daemons"), "a", Key(1));
  ASSERT_FALSE(below_a_file);
  EXPECT_EQ(below_a_file.error().message(),
            "known daemons file \"" + dir_.Path("plain/known_daemons") + "\": open: Not a directory");
  // A name the file cannot hold on one line.
  EXPECT_FALSE(CheckDaemonKey(dir_.Path("other"), "a\nb", Key(1)));
  // An empty name would leave a digest followed by a space, a line the cases above show to be
  // malformed, and it would stop every later run.
  EXPECT_FALSE(CheckDaemonKey(dir_.Path("other"), "", Key(1)));
}

TEST_F(KnownDaemonsFile, AFileThatCannotBeCreatedLetsTheRunGoOn) {
  std::vector<std::string> paths = {
      dir_.Path("missing/config/kvctl/known_daemons"),  // only the config folder and its own are made
      "/proc/kvctl-test/kvctl/known_daemons",           // a file system nobody writes to
  };
  // Root may write to a folder of mode 0500, so this case would not fail as expected when run as
  // root.
  if (::geteuid() != 0) {
    ASSERT_EQ(::mkdir(dir_.Path("readonly").c_str(), 0500), 0);
    paths.push_back(dir_.Path("readonly/config/kvctl/known_daemons"));
  }
  for (const std::string& path : paths) {
    auto r = CheckDaemonKey(path, "a", Key(1));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->verdict, KeyCheck::kNotRemembered) << path;
    // The text is left open because the system error differs from path to path.
    EXPECT_FALSE(r->reason.empty());
  }
}

// A file only the user (or root) may change: else the run stops, naming the
// file and the remedy, and nothing is written to it.
TEST_F(KnownDaemonsFile, AFileOthersMayChangeIsNotTrusted) {
  ASSERT_TRUE(MakeDirectories(DirectoryOf(path_), 0700));
  const std::string content = Line(1, "a");
  // Differs from the current user only when running as root, and is used only in the rows added
  // then.
  const uid_t other = ::geteuid() == 0 ? 12345 : ::geteuid();
  struct Case {
    mode_t mode;
    uid_t owner;
    std::string reason;  // empty when trusted
  };
  std::vector<Case> cases = {
      {0600, ::geteuid(), ""},
      {0644, ::geteuid(), ""},  // it holds no secret
      {0664, ::geteuid(), "writable by others (mode 0664); run chmod go-w " + path_},
      {0602, ::geteuid(), "writable by others (mode 0602); run chmod go-w " + path_},
      {0666, ::geteuid(), "writable by others (mode 0666); run chmod go-w " + path_},
  };
  if (::geteuid() == 0) {  // only root can give a file away
    cases.push_back({0600, other, "not owned by you or root (owner 12345); remove it or make it yours"});
    cases.push_back({0644, other, "not owned by you or root (owner 12345); remove it or make it yours"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each pass starts from the same content, since an accepted file gains an entry for "new" in
    // its pass.
    ASSERT_TRUE(kv::WriteFileInPieces(path_, 0600, [&](const FileSink& sink) { return sink(content); }));
    // The mode is set apart from the writing, because the umask could take bits such as group
    // write from a newly created file.
    ASSERT_EQ(::chmod(path_.c_str(), c.mode), 0);
    // A group of -1 leaves the group as it is. For an ordinary user the owner is unchanged in
    // every row, which chown permits.
    ASSERT_EQ(::chown(path_.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    // One name is listed and the other is not, so the refusal must come whether the run would only
    // read or also append.
    for (const char* name : {"a", "new"}) {
      auto r = CheckDaemonKey(path_, name, Key(1));
      if (c.reason.empty()) {
        ASSERT_TRUE(r) << r.error().message();
        continue;
      }
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error().message(), "known daemons file \"" + path_ + "\": " + c.reason);
    }
    if (!c.reason.empty()) {
      // Without the refusal, "new" would have been added here.
      EXPECT_EQ(ReadFile(path_).value_or(""), content) << "nothing recorded";
    }
  }
}

// A symbolic link is never followed, to a file or to nowhere: nothing is
// read through it nor created at its target.
TEST_F(KnownDaemonsFile, ASymbolicLinkIsNotFollowed) {
  ASSERT_TRUE(MakeDirectories(DirectoryOf(path_), 0700));
  // The target holds a good entry for "a", so following the link would show up as a success and
  // not as some other error.
  ASSERT_TRUE(dir_.Put("target", Line(1, "a")));
  const std::string expected =
      "known daemons file \"" + path_ + "\": a symbolic link, which is not followed; replace it with the file itself";
  // The link to nowhere covers creation: opening it with O_CREAT alone would make the file at the
  // far end.
  for (const std::string& target : {dir_.Path("target"), dir_.Path("nowhere")}) {
    SCOPED_TRACE(target);
    ::unlink(path_.c_str());
    ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
    for (const char* name : {"a", "new"}) {
      auto r = CheckDaemonKey(path_, name, Key(1));
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error().message(), expected);
    }
  }
  EXPECT_EQ(ReadFile(dir_.Path("target")).value_or(""), Line(1, "a"));
  EXPECT_FALSE(ReadFile(dir_.Path("nowhere")));
}

TEST_F(KnownDaemonsFile, EachFolderDownFromTheConfigFolderMustBeTrusted) {
  const std::string base = dir_.Path("config");
  // Missing folders are made private when a key is recorded.
  EXPECT_TRUE(CheckKnownDaemonsFolders(base, path_));
  ASSERT_TRUE(MakeDirectories(DirectoryOf(path_), 0700));
  EXPECT_TRUE(CheckKnownDaemonsFolders(base, path_));
  // Others may list the config folder at 0755, but not write to it, which is all the check asks.
  ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
  EXPECT_TRUE(CheckKnownDaemonsFolders(base, path_));

  const std::string kvctl_dir = DirectoryOf(path_);
  struct Case {
    std::string dir;
    mode_t mode;
    uid_t owner;
    std::string reason;
  };
  // The sticky bit in 01777 does not help: it limits who may remove or rename entries, but others
  // can still create them.
  std::vector<Case> cases = {
      {base, 0777, ::geteuid(), "writable by others (mode 0777); run chmod go-w " + base},
      {base, 01777, ::geteuid(), "writable by others (mode 1777); run chmod go-w " + base},
      {kvctl_dir, 0770, ::geteuid(), "writable by others (mode 0770); run chmod go-w " + kvctl_dir},
  };
  if (::geteuid() == 0) {
    cases.push_back({kvctl_dir, 0700, 12345, "not owned by you or root (owner 12345); remove it or make it yours"});
    cases.push_back({base, 0755, 12345, "not owned by you or root (owner 12345); remove it or make it yours"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    ASSERT_EQ(::chmod(c.dir.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(c.dir.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    auto r = CheckKnownDaemonsFolders(base, path_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "known daemons file \"" + path_ + "\": folder \"" + c.dir + "\" " + c.reason);
    // Puts the folder back, so that the next pass has a single folder at fault and the message can
    // name only that one.
    ASSERT_EQ(::chmod(c.dir.c_str(), 0700), 0);
    ASSERT_EQ(::chown(c.dir.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
  }
  // A trailing slash on the config folder changes nothing.
  ASSERT_EQ(::chmod(kvctl_dir.c_str(), 0777), 0);
  // The config folder is back at 0700, so the folder at fault is the one below it, which must
  // still be reached from a base ending in a slash.
  EXPECT_FALSE(CheckKnownDaemonsFolders(base + "/", path_));
}

// A daemon known by its address and by the host name given: a key that
// differs from either entry is refused, naming that entry, and nothing is
// recorded; an entry written under another spelling still counts.
TEST_F(KnownDaemonsFile, EveryEntryOfADaemonIsChecked) {
  // VerifyDaemonKey takes no path and finds the file through the environment, so this has to come
  // first; it makes path_ the file in use instead of the one in the user's own config folder.
  ScopedEnv xdg("XDG_CONFIG_HOME", dir_.Path("config").c_str());
  const std::vector<std::string> both = {"127.0.0.1:7000", "localhost:7000"};
  ASSERT_TRUE(VerifyDaemonKey(both, "localhost:7000", Key(1)));
  EXPECT_EQ(Entries(path_), (std::vector<std::string>{DigestText(Key(1)) + " 127.0.0.1:7000",
                                                      DigestText(Key(1)) + " localhost:7000"}));
  ASSERT_TRUE(VerifyDaemonKey(both, "localhost:7000", Key(1)));
  EXPECT_EQ(Entries(path_).size(), 2u) << "a known daemon is not recorded again";

  struct Case {
    std::vector<std::string> entries;
    std::string spelling;
    std::string differs;
  };
  // In the last row "[::1]:7000" is new and comes before the entry that differs. Checking and
  // recording one entry at a time would write it with key 2 before reaching localhost:7000, so all
  // entries have to be compared before any is recorded.
  const Case cases[] = {
      {{"127.0.0.1:7000"}, "127.1:7000", "127.0.0.1:7000"},                 // another spelling, same address
      {{"127.0.0.1:7000", "other:7000"}, "other:7000", "127.0.0.1:7000"},   // another name, same address
      {{"[::1]:7000", "localhost:7000"}, "localhost:7000", "localhost:7000"},  // same name, another address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spelling);
    const std::string before = ReadFile(path_).value_or("");
    auto r = VerifyDaemonKey(c.entries, c.spelling, Key(2));
    ASSERT_FALSE(r);
    // Only the start is compared: it names the entry at fault, and the rest holds digests, path
    // and line.
    EXPECT_TRUE(r.error().message().starts_with("the key of " + c.differs + " has changed (")) << r.error().message();
    EXPECT_EQ(ReadFile(path_).value_or(""), before) << "nothing recorded";
  }

  // A line under a spelling of an older file: still refused on another key,
  // still known with its own; the canonical entry is added beside it.
  ASSERT_TRUE(kv::WriteFileInPieces(path_, 0600, [&](const FileSink& sink) { return sink(Line(3, "/D//kvd")); }));
  // The canonical "/D/kvd" is not in the file, so the refusal can come only from the line under
  // the old spelling.
  auto changed = VerifyDaemonKey({"/D/kvd"}, "/D//kvd", Key(4));
  ASSERT_FALSE(changed);
  EXPECT_TRUE(changed.error().message().starts_with("the key of /D//kvd has changed (")) << changed.error().message();
  ASSERT_TRUE(VerifyDaemonKey({"/D/kvd"}, "/D//kvd", Key(3)));
  // The old line is kept as it was. The entries from the first half are gone because the file was
  // written anew.
  EXPECT_EQ(Entries(path_), (std::vector<std::string>{DigestText(Key(3)) + " /D//kvd", DigestText(Key(3)) + " /D/kvd"}));
}

// Runs that record at once: each child records names of its own and one
// name that all share. Every line survives whole, the shared name once.
TEST_F(KnownDaemonsFile, ConcurrentRecordersNeverMixTheirLines) {
  constexpr int kChildren = 8, kNames = 5;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A child gathers its result here and reports it by exit status, because a failed gtest
      // check would be noted only in its own copy of the process. It leaves by _exit, so no
      // destructors or exit handlers of the copied test run.
      bool ok = true;
      for (int n = 0; n < kNames; ++n) {
        auto r = CheckDaemonKey(path_, "child " + std::to_string(c) + " daemon " + std::to_string(n),
                                Key(static_cast<unsigned char>(c * kNames + n)));
        // No other process uses these names, so each must be new. Seeds run from 0 to 7 * 5 + 4 =
        // 39, so the keys differ from one another and from that of seed 200.
        ok = ok && r && r->verdict == KeyCheck::kRemembered;
        auto shared = CheckDaemonKey(path_, "shared", Key(200));
        // Whichever process gets there first records the shared name; the others, and this one in
        // later rounds, find it known.
        ok = ok && shared && (shared->verdict == KeyCheck::kRemembered || shared->verdict == KeyCheck::kKnown);
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // All children must have ended before the file is read, or the counts below could miss lines
    // still to be written.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<std::string> entries = Entries(path_);
  // 8 * 5 own names and the shared one make 41. A lost line would give fewer, a second "shared"
  // more.
  EXPECT_EQ(entries.size(), static_cast<std::size_t>(kChildren * kNames + 1));
  int shared = 0;
  for (const std::string& e : entries) shared += e == DigestText(Key(200)) + " shared";
  EXPECT_EQ(shared, 1);
  for (int c = 0; c < kChildren; ++c) {
    for (int n = 0; n < kNames; ++n) {
      // Looking each name up again also has the whole file parsed, so a damaged line anywhere
      // would fail here, as would a name joined to another's key.
      auto r = CheckDaemonKey(path_, "child " + std::to_string(c) + " daemon " + std::to_string(n),
                              Key(static_cast<unsigned char>(c * kNames + n)));
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->verdict, KeyCheck::kKnown) << c << " " << n;
    }
  }
}

}  // namespace
}  // namespace kv::kvctl
