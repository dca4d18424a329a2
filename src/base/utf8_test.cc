/*
 * Checks validation against well-formed and malformed byte sequences, and checks that Append and
 * Decode undo each other.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace kv::utf8 {
namespace {

TEST(Utf8, Valid) {
  struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9t\xC3\xA9", true},        // été
      {"\xF0\x9F\x98\x80", true},          // U+1F600
      {"\xEF\xBF\xBD", true},              // U+FFFD itself
      {"\xC3", false},                     // truncated
      {"\xC0\xAF", false},                 // overlong
      {"\xED\xA0\x80", false},             // surrogate
      {"\xF4\x90\x80\x80", false},         // beyond U+10FFFF
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Valid(c.text), c.valid) << c.text;
}

TEST(Utf8, AppendRoundTrips) {
  // One code point for each encoded length, from one byte to four.
  for (char32_t r : {U'a', U'\u00e9', U'\u2028', U'\U0001F600'}) {
    std::string s;
    Append(&s, r);
    char32_t back;
    EXPECT_EQ(Decode(s, 0, &back), s.size());
    EXPECT_EQ(back, r);
  }
  std::string s;
  // A surrogate has no UTF-8 form, so this cannot round-trip: the bytes of U+FFFD are appended
  // instead.
  Append(&s, 0xD800);
  EXPECT_EQ(s, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kv::utf8
