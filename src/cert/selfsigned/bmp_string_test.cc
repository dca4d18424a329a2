#include "cert/selfsigned/bmp_string.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::selfsigned {
namespace {

using namespace std::string_literals;

TEST(BMPString, EncodesBigEndianUnitsAndATerminator) {
  struct Case {
    std::string text;
    std::string bmp;
  };
  const Case cases[] = {
      {"", "\0\0"s},
      {"a", "\0a\0\0"s},
      {"vawnk83", "\0v\0a\0w\0n\0k\0" "8\0" "3\0\0"s},
      {"\xc3\xa9", "\0\xe9\0\0"s},                // é
      {"\xe2\x82\xac", "\x20\xac\0\0"s},          // €
      {"\xef\xbf\xbd", "\xff\xfd\0\0"s},          // a real U+FFFD
      {"\xef\xbf\xbf", "\xff\xff\0\0"s},          // the last BMP character
      {"a\0b"s, "\0a\0\0\0b\0\0"s},               // U+0000 is a character like any other
  };
  for (const Case& c : cases) {
    const auto bmp = BMPString(c.text);
    ASSERT_TRUE(bmp) << c.text;
    EXPECT_EQ(*bmp, c.bmp) << c.text;
  }
}

TEST(BMPString, RefusesWhatUCS2CannotHold) {
  struct Case {
    std::string text;
    std::string_view error;
  };
  const Case cases[] = {
      {"\xf0\x90\x80\x80", kNotUCS2},        // U+10000, the first beyond the BMP
      {"ok\xf0\x9f\x98\x80ok", kNotUCS2},    // an emoji
      {"\xff", kNotUTF8},
      {"abc\xc3", kNotUTF8},                 // cut short
      {"\xc0\xaf", kNotUTF8},                // overlong
      {"\xed\xb0\x80", kNotUTF8},            // an encoded surrogate
  };
  for (const Case& c : cases) {
    const auto bmp = BMPString(c.text);
    ASSERT_FALSE(bmp) << c.text;
    EXPECT_EQ(bmp.error().message(), c.error);
  }
  EXPECT_EQ(kNotUCS2, "pkcs12: string contains characters that cannot be encoded in UCS-2");
}

}  // namespace
}  // namespace kv::selfsigned
