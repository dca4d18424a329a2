#include "netrc/netrc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/temp_dir.h"

namespace kv::netrc {
namespace {

TEST(NetrcTest, EntriesMacrosAndComments) {
  auto n = Parse(
      "# credentials\n"
      "machine kvd.example login alice password s3cret\n"
      "machine other.example\n"
      "  login bob   # the second machine\n"
      "\tpassword pw account acct\n"
      "macdef init\n"
      "cd /pub\n"
      "machine not-a-token-here\n"
      "\n"
      "machine kvd.example login shadowed password no\n"
      "default login anonymous password guest\n");
  ASSERT_TRUE(n.has_value()) << n.error().message();
  ASSERT_EQ(n->machines.size(), 4u);
  EXPECT_EQ(n->machines[1].name, "other.example");
  EXPECT_EQ(n->machines[1].login, "bob");
  EXPECT_EQ(n->machines[1].password, "pw");
  EXPECT_EQ(n->machines[1].account, "acct");
  ASSERT_EQ(n->macros.size(), 1u);
  EXPECT_EQ(n->macros[0].name, "init");
  EXPECT_EQ(n->macros[0].text, "cd /pub\nmachine not-a-token-here\n");

  const Machine* m = n->Find("kvd.example");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->login, "alice");  // the first entry for a name
  EXPECT_EQ(m->password, "s3cret");
  // Names are matched byte for byte: port, letter case, final dot.
  for (const char* name : {"kvd.example:7000", "KVD.example", "kvd.example.", "", "kvd"}) {
    SCOPED_TRACE(name);
    const Machine* d = n->Find(name);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->is_default);
    EXPECT_EQ(d->login, "anonymous");
  }
}

TEST(NetrcTest, NoDefaultEntry) {
  auto n = Parse("machine host:7000 login a password b");
  ASSERT_TRUE(n.has_value());
  EXPECT_NE(n->Find("host:7000"), nullptr);
  EXPECT_EQ(n->Find("host"), nullptr);
  EXPECT_EQ(n->Find(""), nullptr);
  auto empty = Parse("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->Find("x"), nullptr);
}

TEST(NetrcTest, EntryWithoutLoginOrPassword) {
  auto n = Parse("machine h\ndefault");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->Find("h")->login, "");
  EXPECT_EQ(n->Find("h")->password, "");
  EXPECT_TRUE(n->Find("x")->is_default);
}

TEST(NetrcTest, StrictRules) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"default login a\nmachine h login b", "line 2: default token must appear after all machine tokens"},
      {"machine h\ndefault\n\ndefault", "line 4: multiple default token"},
      {"login a", "line 1: unexpected token login "},
      {"machine h login a\nlogin b", "line 2: unexpected token login "},
      {"password a", "line 1: unexpected token password"},
      {"machine h password a password b", "line 1: unexpected token password"},
      {"account a", "line 1: unexpected token account"},
      {"default account a account b", "line 1: unexpected token account"},
      {"machine h\n\n\nport 22", "line 4: keyword expected; got another token (not shown; keywords are machine, default, login, password, account and macdef)"},
      {"machine h login a\nPassword b", "line 2: keyword expected; got another token (not shown; keywords are machine, default, login, password, account and macdef)"},
      // The token after a password or account value may be the rest of it.
      {"machine h password my secret", "line 1: keyword expected; got a token after password (not shown)"},
      {"default account acc\n more", "line 2: keyword expected; got a token after account (not shown)"},
      {"machine h password p login a port 22", "line 1: keyword expected; got another token (not shown; keywords are machine, default, login, password, account and macdef)"},
      {"machine", "line 1: missing value after machine"},
      {"machine h login", "line 1: missing value after login"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    auto n = Parse(k.text);
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().message(), k.error);
  }
}

// A secret written with spaces splits into tokens; whichever of them the
// error is found at, the message gives the line and what was due there,
// never a word of the secret.
TEST(NetrcTest, ErrorsNeverShowTokens) {
  struct Case {
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {"machine h password correct horse battery staple", "line 1: "},
      {"machine h password correct machine horse battery staple", "line 1: "},
      {"machine h\npassword correct\nhorse battery staple", "line 3: "},
      {"machine h account correct horse\nbattery staple", "line 1: "},
      {"default login correct horse battery staple", "line 1: "},
      {"machine h login a password correct default horse battery staple", "line 1: "},
      {"correct horse battery staple", "line 1: "},
      {"machine h login correct\n\nhorse macdef battery\nstaple", "line 3: "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    auto n = Parse(k.text);
    ASSERT_FALSE(n.has_value());
    const std::string message = n.error().message();
    EXPECT_TRUE(message.starts_with(std::string(k.line) + "keyword expected; got ")) << message;
    for (const char* word : {"correct", "horse", "battery", "staple"}) EXPECT_EQ(message.find(word), std::string::npos) << message;
  }
}

TEST(NetrcTest, LimitsAndOddInput) {
  // A token longer than the limit fails with its line.
  std::string long_token = "machine h\nlogin " + std::string(kMaxTokenLength + 1, 'x');
  auto n = Parse(long_token);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().message(), "line 2: token longer than 4096 bytes");
  // Binary bytes are tokens like any other.
  const char binary[] = "machine h\x01\x02 login \xff\xfe\n\0garbage";
  auto b = Parse(std::string_view(binary, sizeof binary - 1));
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().message(), "line 2: keyword expected; got another token (not shown; keywords are machine, default, login, password, account and macdef)");
  // No final line end, carriage returns, a macro running to the end.
  auto crlf = Parse("machine h\r\nlogin a\r\npassword b\r\nmacdef m\r\nx\r\n");
  ASSERT_TRUE(crlf.has_value()) << crlf.error().message();
  EXPECT_EQ(crlf->Find("h")->password, "b");
  EXPECT_EQ(crlf->macros[0].text, "x\r\n");
  // A comment after a value; "#" inside a token is part of it.
  auto hash = Parse("machine h password a#b # comment login x\n");
  ASSERT_TRUE(hash.has_value());
  EXPECT_EQ(hash->Find("h")->password, "a#b");
  EXPECT_EQ(hash->Find("h")->login, "");
}

// "#" starts a comment only where a keyword may stand; where a value is
// due it begins the value, and the lines after are numbered as they stand.
TEST(NetrcTest, HashWhereAValueIsDue) {
  auto n = Parse("# first\nmachine #h login #me password #abc # a comment\naccount #x\n");
  ASSERT_TRUE(n.has_value()) << n.error().message();
  const Machine* m = n->Find("#h");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->login, "#me");
  EXPECT_EQ(m->password, "#abc");
  EXPECT_EQ(m->account, "#x");

  auto after = Parse("machine h password #abc\n# login x\nlogin a\nport 22\n");
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().message(), "line 4: keyword expected; got another token (not shown; keywords are machine, default, login, password, account and macdef)");
}

TEST(NetrcTest, Files) {
  kv::testing::TempDir dir("netrc-");
  dir.Put("good", "machine h login a password b\n");
  auto n = ParseFile(dir.Path("good"));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->Find("h")->login, "a");

  auto missing = ParseFile(dir.Path("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open " + dir.Path("missing") + ": No such file or directory");

  auto directory = ParseFile(dir.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_TRUE(directory.error().message().starts_with("read " + dir.path() + ": ")) << directory.error().message();

  dir.Put("huge", std::string(kMaxFileSize + 1, ' '));
  auto huge = ParseFile(dir.Path("huge"));
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().message(), "read " + dir.Path("huge") + ": larger than 1048576 bytes");
}

// A file that gives the chosen entry a password must be the user's alone;
// the check is on the file opened, so a link is judged by its target.
TEST(NetrcTest, PasswordsOnlyFromPrivateFiles) {
  kv::testing::TempDir dir("netrc-");
  const std::string text = "machine h login a password b\nmachine open login c\n";
  struct Case {
    const char* name;
    mode_t mode;
    const char* machine;
    std::string error;  // with PATH for the file's path; empty when accepted
  };
  const Case cases[] = {
      {"private", 0600, "h", ""},
      {"readonly", 0400, "h", ""},
      {"readable", 0644, "h", "readable by others (mode 0644); run chmod 600 PATH"},
      {"group-readable", 0640, "h", "readable by others (mode 0640); run chmod 600 PATH"},
      {"writable", 0620, "h", "writable by others (mode 0620); run chmod 600 PATH"},
      {"everyone", 0666, "h", "readable by others (mode 0666); run chmod 600 PATH"},
      {"no-password", 0644, "open", ""},  // the entry chosen holds no password
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Put(c.name, text);
    const std::string path = dir.Path(c.name);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    auto n = ParseFile(path);
    ASSERT_TRUE(n.has_value()) << n.error().message();
    auto m = FindPrivate(*n, c.machine, path);
    if (c.error.empty()) {
      ASSERT_TRUE(m.has_value()) << m.error().message();
      EXPECT_EQ(*m, n->Find(c.machine));
    } else {
      ASSERT_FALSE(m.has_value());
      std::string want = c.error;
      want.replace(want.find("PATH"), 4, path);
      EXPECT_EQ(m.error().message(), want);
    }
  }

  // A link that anyone may read, to a private file.
  ASSERT_EQ(::symlink(dir.Path("private").c_str(), dir.Path("link").c_str()), 0);
  auto linked = ParseFile(dir.Path("link"));
  ASSERT_TRUE(linked.has_value());
  EXPECT_TRUE(FindPrivate(*linked, "h", dir.Path("link")).has_value());

  // Text parsed from memory has no file to judge.
  auto parsed = Parse(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(FindPrivate(*parsed, "h", "").has_value());

  // Someone else's file (only root can make one).
  if (::geteuid() == 0) {
    const std::string path = dir.Path("private");
    ASSERT_EQ(::chown(path.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    auto n = ParseFile(path);
    ASSERT_TRUE(n.has_value());
    auto m = FindPrivate(*n, "h", path);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().message(), "not owned by you (owner 65534)");
  }
}

// A netrc read from a pipe, longer than one read, as -netrc /dev/stdin
// reads one.
TEST(NetrcTest, FromAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string text = std::string(10000, ' ') + "machine h login a password #b\n";
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
  auto n = ParseFile(path);
  ::close(fds[0]);
  ASSERT_TRUE(n.has_value()) << n.error().message();
  auto m = FindPrivate(*n, "h", path);
  ASSERT_TRUE(m.has_value()) << m.error().message();  // a pipe of one's own
  EXPECT_EQ((*m)->password, "#b");
}

}  // namespace
}  // namespace kv::netrc
