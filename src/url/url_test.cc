/*
 * Runs tables of texts through URL::Parse and PercentDecode and compares the parts, the rewritten
 * text, the error offsets and the decoded bytes with expected values. It also moves URLs around in
 * a vector to show that their parts stay readable. The URL cases go through the real uriparser, so
 * it must be loadable.
 */
#include "url/url.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace kv::url {
namespace {

TEST(URLTest, Parts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* raw_path;
  };
  const Case cases[] = {
      {"file:///tmp/a%20b.txt", "file", "/tmp/a%20b.txt"},
      {"FILE://host/x/y", "file", "/x/y"},  // the host is not part of the path
      {"HtTpS://example.com", "https", ""},
      {"http://example.com/", "http", "/"},
      {"file:/", "file", "/"},
      {"file:name", "file", ""},  // opaque: no path
      {"kv:relative/path", "kv", ""},
      {"/var/tmp/other", "", "/var/tmp/other"},
      {"relative/socket", "", ""},
      {"kv://user:secret@host:7000/p?q=1#f", "kv", "/p"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = URL::Parse(c.text);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->text(), c.text);
    EXPECT_EQ(u->Scheme(), c.scheme);
    EXPECT_EQ(u->RawPath(), c.raw_path);
  }
}

TEST(URLTest, Recomposed) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"http://example.com/a/b?q=1#f", "http://example.com/a/b?q=1#f"},
      {"file:///x", "file:///x"},
      {"x", "x"},
      {"HTTP://u:p@Example.com:8080/%7e", "HTTP://u:p@Example.com:8080/%7e"},  // nothing normalised
      {"https://[::1]:8080/", "https://[0000:0000:0000:0000:0000:0000:0000:0001]:8080/"},  // IPv6 in full
  };
  for (const Case& c : cases) {
    auto u = URL::Parse(c.text);
    ASSERT_TRUE(u) << c.text;
    EXPECT_EQ(u->Recomposed(), c.want);
  }
}

TEST(URLTest, SyntaxErrorsSayWhere) {
  struct Case {
    const char* text;
    std::size_t offset;
  };
  const Case cases[] = {
      {"http://exa mple/", 10},
      {"http://[::1/", 11},
      {"file:///%zz", 9},
      {"kv://host:port", 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = URL::Parse(c.text);
    ASSERT_FALSE(u);
    EXPECT_TRUE(u.error().syntax);
    EXPECT_NE(u.error().code, 0);
    ASSERT_TRUE(u.error().offset.has_value());
    EXPECT_EQ(*u.error().offset, c.offset);
  }
  // The explicit length carries the NUL into the parser, which stops at it, offset 1.
  auto nul = URL::Parse(std::string_view("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().offset, 1u);
}

// The parts point into the URL's own text, which a move must not leave
// behind; short texts live inside a string object and would.
TEST(URLTest, PartsSurviveMoves) {
  std::vector<URL> urls;
  for (const char* text : {"A:/b", "file:///c", "Kv://h/d"}) {
    auto u = URL::Parse(text);
    ASSERT_TRUE(u);
    urls.push_back(std::move(*u));
  }
  // Growing the capacity moves each URL to new storage.
  urls.reserve(100);
  URL moved = std::move(urls[2]);
  // Assigns to a URL that was just moved from, which must take over the record of "A:/b".
  urls[2] = std::move(urls[0]);
  EXPECT_EQ(urls[2].Scheme(), "a");
  EXPECT_EQ(urls[2].RawPath(), "/b");
  EXPECT_EQ(urls[1].RawPath(), "/c");
  EXPECT_EQ(moved.Scheme(), "kv");
  EXPECT_EQ(moved.RawPath(), "/d");
}

TEST(PercentDecodeTest, Escapes) {
  struct Case {
    const char* in;
    // A std::string, as the NUL decoded from "%00" would end a C string and compare as empty.
    std::string want;
  };
  const Case cases[] = {
      {"a%20b", "a b"},
      {"%41%4a%4A", "AJJ"},
      {"%00", std::string(1, '\0')},
      {"%zz%", "%zz%"},
      {"%4", "%4"},
      {"100%", "100%"},
      {"%%41", "%A"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PercentDecode(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace kv::url
