/*
 * Runs a table of byte strings through VisibleText and compares the escaped text, then checks on
 * the same rows that HasControls is true exactly when escaping changes the input.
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
    std::string in;
    std::string out;
  };
  // Some literals are split after a hex escape because \x takes in all hex digits that follow:
  // "\x9b31m" would be read as one oversized escape. The s suffix keeps the NUL inside the string.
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
      {"empty", "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(VisibleText(k.in), k.out);
    EXPECT_EQ(HasControls(k.in), k.in != k.out);
  }
}

}  // namespace
}  // namespace kv
