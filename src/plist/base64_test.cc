/*
 * Checks Base64 in both directions against known pairs, then the decoder's tolerance for
 * whitespace and missing padding, and finally the texts it must refuse.
 */
#include "plist/base64.h"

#include <gtest/gtest.h>

namespace kv::plist {
namespace {

Data Bytes(std::string_view s) { return Data(s.begin(), s.end()); }

TEST(Base64, EncodesWithPadding) {
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "+/+/"},
  };
  for (const auto& c : cases) {
    // Starts non-empty to show that encoding appends instead of overwriting.
    std::string out = "x";
    AppendBase64(&out, Bytes(c.bytes));
    EXPECT_EQ(out, std::string("x") + c.text);
    auto back = DecodeBase64(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, Bytes(c.bytes));
  }
}

TEST(Base64, DecodesWrappedAndUnpaddedText) {
  EXPECT_EQ(DecodeBase64("\n\tZm9v\n\tYmFy\n").value(), Bytes("foobar"));
  EXPECT_EQ(DecodeBase64("Zm 9v Yg = =").value(), Bytes("foob"));
  EXPECT_EQ(DecodeBase64("Zm9vYg").value(), Bytes("foob"));
  EXPECT_EQ(DecodeBase64("Zm9vYmE").value(), Bytes("fooba"));
  // Whitespace alone is an empty value, not an error.
  EXPECT_EQ(DecodeBase64("  ").value(), Data{});
}

TEST(Base64, RejectsMalformedText) {
  // Covers stray characters, a lone last character, wrong padding counts, text after padding, and
  // the "-" and "_" of the URL alphabet.
  for (const char* text : {"Zm9v!", "Z", "Zm9vY", "Zg=", "Zg===", "=Zg=", "Zg==Zg==", "Z===", "Zm9-", "Zm9_"}) {
    EXPECT_FALSE(DecodeBase64(text)) << text;
  }
}

}  // namespace
}  // namespace kv::plist
