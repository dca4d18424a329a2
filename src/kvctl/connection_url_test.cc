#include "kvctl/connection_url.h"

#include <gtest/gtest.h>

namespace kv::kvctl {
namespace {

TEST(ConnectionURLTest, AddressChoice) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    const char* address;
  };
  const Case cases[] = {
      {"kv://", "kv", "", ""},                                        // the default socket
      {"kv:///var/tmp/other", "kv", "", "/var/tmp/other"},            // socket path
      {"/var/tmp/other", "", "", "/var/tmp/other"},                   // plain path
      {"kv://192.0.2.1:7000", "kv", "192.0.2.1:7000", "192.0.2.1:7000"},
      {"tcp://192.0.2.1:7000", "tcp", "192.0.2.1:7000", "192.0.2.1:7000"},  // scheme not examined
      {"KV://Host:7000/ignored/path", "kv", "Host:7000", "Host:7000"},      // scheme in any case
      {"kv://[::1]:7000", "kv", "[::1]:7000", "[::1]:7000"},
      {"host:7000", "host", "", ""},             // opaque: neither host nor path
      {"kv:relative/path", "kv", "", ""},        // opaque too
      {"kv://user:secret@host:7000", "kv", "host:7000", "host:7000"},  // user information is not address
      {"kv:///tmp/with%20space?q=1#f", "kv", "", "/tmp/with space"},
      {"dnssd://office-mac.local.", "dnssd", "office-mac.local.", "office-mac.local."},
      {"relative/socket", "", "", "relative/socket"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.url);
    auto u = ParseConnectionURL(k.url);
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(u->scheme, k.scheme);
    EXPECT_EQ(u->host, k.host);
    EXPECT_EQ(AddressOf(*u), k.address);
  }
}

TEST(ConnectionURLTest, UserInformation) {
  auto u = ParseConnectionURL("kv://al%40ice:p%3Ass@host:7000");
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->has_user);
  EXPECT_EQ(u->user, "al@ice");
  EXPECT_TRUE(u->has_password);
  EXPECT_EQ(u->password, "p:ss");

  auto empty_password = ParseConnectionURL("kv://alice:@host:7000");
  ASSERT_TRUE(empty_password);
  EXPECT_TRUE(empty_password->has_password);
  EXPECT_EQ(empty_password->password, "");

  auto user_only = ParseConnectionURL("kv://alice@host:7000");
  ASSERT_TRUE(user_only);
  EXPECT_TRUE(user_only->has_user);
  EXPECT_FALSE(user_only->has_password);
}

TEST(ConnectionURLTest, SyntaxErrors) {
  for (const char* bad : {"kv://a b", "kv://host:port", "127.0.0.1:7000", "kv://[::1", "%zz"}) {
    auto u = ParseConnectionURL(bad);
    ASSERT_FALSE(u) << bad;
    EXPECT_TRUE(u.error().message().starts_with(std::string("parse \"") + bad + "\": ")) << u.error().message();
  }
}

TEST(ConnectionURLTest, PasswordsAreRedacted) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"kv://alice:PW@[::1]:7000/x", "kv://alice:xxxxx@[::1]:7000/x"},
      {"kv://alice:PW@[::1", "kv://alice:xxxxx@[::1"},  // does not parse
      {"kv://alice:@host", "kv://alice:xxxxx@host"},    // an empty password too
      {"kv://alice:p@ss@host", "kv://alice:xxxxx@host"},  // up to the last "@"
      {"kv://alice:p/w@host", "kv://alice:xxxxx@host"},   // a "/" in the password
      {"dnssd://u:p%40w@name.local.", "dnssd://u:xxxxx@name.local."},
      {"kv://alice@host:7000", "kv://alice@host:7000"},   // no password
      {"kv://host:7000/sock", "kv://host:7000/sock"},
      {"/var/tmp/kelvane/kvd", "/var/tmp/kelvane/kvd"},
      {"kv:alice:pw@host", "kv:alice:pw@host"},  // no authority: nothing to tell apart
  };
  for (const auto& c : cases) EXPECT_EQ(RedactedURL(c.text), c.shown) << c.text;

  // The parser's failure quotes the text redacted.
  auto bad = ParseConnectionURL("kv://alice:S3cret@[::1");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("parse \"kv://alice:xxxxx@[::1\": ")) << bad.error().message();
  EXPECT_EQ(bad.error().message().find("S3cret"), std::string::npos);
}

TEST(ConnectionURLTest, DaemonURLsKeepTheirMeaning) {
  const struct {
    const char* url;
    const char* address;
  } cases[] = {
      {"kv:", ""},
      {"kv://", ""},
      {"/var/tmp/other", "/var/tmp/other"},
      {"kv:///var/tmp/other", "/var/tmp/other"},
      {"relative/socket", "relative/socket"},
      {"kv://host:7000", "host:7000"},
      {"kv://user:pa%2Fss@host:7000", "host:7000"},
      {"kv://user:p%40ss@host:7000/x", "host:7000"},
  };
  for (const auto& c : cases) {
    auto u = ParseDaemonURL(c.url);
    ASSERT_TRUE(u) << c.url << ": " << u.error().message();
    EXPECT_EQ(AddressOf(*u), c.address) << c.url;
  }
}

TEST(ConnectionURLTest, OpaqueURLsNameNoDaemon) {
  const struct {
    const char* url;
    const char* message;
  } cases[] = {
      {"host:7000", "\"host:7000\" names no daemon; write kv://host:7000"},
      {"localhost:7000", "\"localhost:7000\" names no daemon; write kv://localhost:7000"},
      {"kv:host:7000", "\"kv:host:7000\" names no daemon; write kv://host:7000"},
      {"kv:relative/path", "\"kv:relative/path\" names no daemon; write kv://relative/path"},
      {"alice:S3cret@host:7000", "\"alice:xxxxx@host:7000\" names no daemon; write kv://alice:xxxxx@host:7000"},
  };
  for (const auto& c : cases) {
    auto u = ParseDaemonURL(c.url);
    ASSERT_FALSE(u) << c.url;
    EXPECT_EQ(u.error().message(), c.message);
  }
  // Not a URL at all (a scheme starts with a letter): the parser's message,
  // and the same remedy.
  auto numeric = ParseDaemonURL("127.0.0.1:7000");
  ASSERT_FALSE(numeric);
  EXPECT_TRUE(numeric.error().message().starts_with("parse \"127.0.0.1:7000\": ")) << numeric.error().message();
  EXPECT_TRUE(numeric.error().message().ends_with("; for a daemon over TCP write kv://127.0.0.1:7000"))
      << numeric.error().message();
}

TEST(ConnectionURLTest, SlashInPasswordIsRefusedWithoutShowingIt) {
  for (const char* text : {"kv://user:Qz/Jw@host:7000", "kv://user:Qz/Jw@host:7000/sock", "kv://user:Qz/J/w@host:7000",
                           "kv://user:Qz/Jw@[::1]:7000", "dnssd://user:Qz/Jw@name.local."}) {
    auto u = ParseDaemonURL(text);
    ASSERT_FALSE(u) << text;
    const std::string& m = u.error().message();
    EXPECT_NE(m.find("%2F"), std::string::npos) << m;
    EXPECT_EQ(m.find("Qz"), std::string::npos) << m;
    EXPECT_EQ(m.find("J"), std::string::npos) << m;
  }
}

}  // namespace
}  // namespace kv::kvctl
