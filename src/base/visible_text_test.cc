/*
 * Feeds tables of byte strings to VisibleText, VisibleLines and OneLineText and compares the
 * results byte for byte. The latter two build on VisibleText, so their tables centre on what they
 * add: indents after line breaks, and escapes for line feed and tab. HasControls is checked beside
 * VisibleText on the first table.
 */
#include "base/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

TEST(VisibleText, EscapesEveryControlAndNothingElse) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    // A std::string, not a pointer, so that the NUL case keeps the bytes after its NUL.
    std::string in;
    std::string out;
  };
  // Some literals are split because a hex escape takes in every hex digit that follows: "\x9b31m"
  // would not be the byte 0x9b and then "31m". In the sequences cut short, 0xe2 decodes as a lone
  // byte above 0x9f and is copied, then 0x82 or 0x80 stands alone and is escaped.
  const Case cases[] = {
      {"plain text stays", "Password: ", "Password: "},
      {"tab and line feed stay", "a\tb\nc", "a\tb\nc"},
      {"escape sequence", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"carriage return, backspace, NUL", "ok\rno\b\0!"s, "ok\\x0dno\\x08\\x00!"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 as UTF-8", "a\xc2\x9b" "31m\xc2\x80", "a\\u009b31m\\u0080"},
      {"raw C1 bytes outside UTF-8", "\x9b" "31m\x80", "\\x9b31m\\x80"},
      {"other UTF-8 stays, its continuation bytes too", "caf\xc3\xa9 \xc4\x80 \xe2\x82\xac \xc2\xa0",
       "caf\xc3\xa9 \xc4\x80 \xe2\x82\xac \xc2\xa0"},
      {"other invalid bytes stay", "\xff\xc3(", "\xff\xc3("},
      {"a sequence cut short before a C1 byte", "\xe2\x82", "\xe2\\x82"},
      {"backslash stays one", "C:\\x1b", "C:\\x1b"},
      {"CSI and next line as UTF-8", "\xc2\x9b" "2J\xc2\x85", "\\u009b2J\\u0085"},
      {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029"},
      {"embeddings and overrides", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
       "\\u202a\\u202b\\u202c\\u202d\\u202e"},
      {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
      {"marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},
      {"their neighbours stay", "\xe2\x80\x8d\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b",
       "\xe2\x80\x8d\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b"},
      {"an override cut short stays bytes", "\xe2\x80", "\xe2\\x80"},
      {"empty", "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(VisibleText(k.in), k.out);
    // VisibleText returns its input unchanged when HasControls is false, so the two must agree.
    EXPECT_EQ(HasControls(k.in), k.in != k.out);
  }
}

TEST(VisibleText, LinesAfterTheFirstAreIndented) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The indent follows a line feed only if more text comes after it; U+2028 is already an escape
  // by then and gets none.
  const Case cases[] = {
      {"one line", "one line"},
      {"first\nsecond\nthird", "first\n> second\n> third"},
      {"ends with a break\n", "ends with a break\n"},
      {"\n\nempty lines\n", "\n> \n> empty lines\n"},
      {"tab\tstays\n\x1b[1mescaped\xe2\x80\xa8", "tab\tstays\n> \\x1b[1mescaped\\u2028"},
      {"", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.in);
    EXPECT_EQ(VisibleLines(k.in, "> "), k.out);
  }
}

TEST(VisibleText, OneLineEscapesLineFeedAndTabToo) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The backslashes VisibleText writes are not escaped again: "\r" ends as "\\x0d".
  const Case cases[] = {
      {"plain", "plain"},
      {"a\nb\tc", "a\\x0ab\\x09c"},
      {"forged\n2027/01/05 00:00:00 line", "forged\\x0a2027/01/05 00:00:00 line"},
      {"\r\xc2\x85\xe2\x80\xae", "\\x0d\\u0085\\u202e"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.in);
    EXPECT_EQ(OneLineText(k.in), k.out);
  }
}

}  // namespace
}  // namespace kv
