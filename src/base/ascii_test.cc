/*
 * Checks the ASCII helpers at the edges of their ranges, where an off-by-one or a locale-aware
 * comparison would show.
 */
#include "base/ascii.h"

#include <gtest/gtest.h>

namespace kv::ascii {
namespace {

TEST(Ascii, LowersOnlyAsciiCapitals) {
  EXPECT_EQ(ToLower(std::string_view("AbZ@[`{09\xC3\x89")), "abz@[`{09\xC3\x89");
  EXPECT_EQ(ToLower('Z'), 'z');
  EXPECT_EQ(ToLower('\xC9'), '\xC9');
}

TEST(Ascii, EqualFold) {
  // '@' (0x40) and '`' (0x60) differ by 32, as a capital and its small letter do, yet must stay
  // unequal.
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Jan", "jAN", true}, {"", "", true}, {"abc", "abd", false}, {"ab", "abc", false}, {"@", "`", false},
      {"\xC3\x89", "\xC3\xA9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Ascii, Hex) {
  EXPECT_EQ(HexByte(0x0a), "0x0a");
  EXPECT_EQ(HexByte(0xff), "0xff");
  std::string out;
  for (unsigned char b : {0x00, 0x7f, 0xa5}) AppendHex(&out, b);
  EXPECT_EQ(out, "007fa5");
}

TEST(Ascii, HexValue) {
  // '/' and ':' border the digits, '@' and '`' the letters; 0xC1 is 'A' with the high bit set.
  struct Case {
    char c;
    int value;
  } cases[] = {
      {'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
      {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {'\0', -1}, {'\xC1', -1},
  };
  for (const auto& c : cases) EXPECT_EQ(HexValue(c.c), c.value) << int{static_cast<unsigned char>(c.c)};
}

}  // namespace
}  // namespace kv::ascii
