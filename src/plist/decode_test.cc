/*
 * Checks that a property list is routed to the right reader by its first bytes, and that the
 * resulting value or error is that reader's. Inputs go through a helper that runs both decoding
 * entry points and requires them to agree. One value is fed in through several encodings, then
 * come the text forms, including UTF-16, and last the inputs that must fail.
 */
#include "plist/decode.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "plist/binary_writer.h"

namespace kv::plist {
namespace {

// Decode, checking that DecodeInPlace reads the same value or fails with the
// same error.
[[nodiscard]] Result<Value> DecodeBoth(std::string_view in) {
  // Decode runs first on the caller's bytes; DecodeInPlace may overwrite its input, so it gets a
  // copy of its own. Comparing the two results covers failures as well as values.
  Result<Value> got = Decode(in);
  std::string copy(in);
  EXPECT_EQ(DecodeInPlace(&copy), got);
  return got;
}

TEST(Decode, ChoosesTheReaderByContent) {
  // The integer kinds matter to the comparison: 3 is expected as unsigned and -2 as signed from
  // each encoding.
  const Value want = Value::FromDict({{"id", Value::UInt64(3)},
                                      {"reply", Value::Bool(true)},
                                      {"contents", Value::FromArray({Value::Text("a"), Value::Int64(-2)})}});
  Result<std::string> binary = EncodeBinary(want);
  ASSERT_TRUE(binary);
  const std::string xml_body =
      "<dict><key>id</key><integer>3</integer><key>reply</key><true/>"
      "<key>contents</key><array><string>a</string><integer>-2</integer></array></dict>";
  struct {
    const char* name;
    std::string in;
  } cases[] = {
      {"binary", *binary},
      {"XML with declaration",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">" +
           xml_body + "</plist>\n"},
      {"XML after a byte-order mark and blanks", "\xEF\xBB\xBF \n\t<plist version=\"1.0\">" + xml_body + "</plist>"},
      {"XML after a comment", "<!-- made by hand -->\n<plist>" + xml_body + "</plist>"},
      {"bare XML element", xml_body},
      {"GNUstep text", "{ id = <*I3>; reply = <*BY>; contents = (a, <*I-2>); }"},
  };
  // The bare element takes the longest way: it has none of the XML openings Decode looks for, so
  // the text reader tries it first and the XML reader only after that fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Value> got = DecodeBoth(c.in);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, want) << Literal(*got);
  }
}

// UTF-16 with a byte-order mark, from UTF-8 text within the BMP.
std::string UTF16(std::string_view utf8, bool big_endian) {
  // The mark is written in the same byte order as the units, since the decoder learns the order
  // from it.
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t r;
    i += utf8::Decode(utf8, i, &r);
    // One unit per character is enough only up to U+FFFF; the casts would drop the higher bits of
    // anything above. U+00E9 gives 00 and E9.
    const char hi = static_cast<char>(r >> 8), lo = static_cast<char>(r & 0xFF);
    // The braces build a string of exactly two characters, so a zero high byte is kept.
    out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

TEST(Decode, TextForms) {
  // An unquoted 0 stays text, whereas <*I5> is a typed integer. <0102> begins with '<' as XML
  // does, but the text reader accepts it as data, so the XML reader is not tried.
  struct {
    std::string in;
    Value want;
  } cases[] = {
      {"{ status = 0; }", Value::FromDict({{"status", Value::Text("0")}})},
      {"<0102>", Value::FromData({1, 2})},
      {"  <*I5>", Value::UInt64(5)},
      {"plain", Value::Text("plain")},
      {"\xEF\xBB\xBF{ a = b; }", Value::FromDict({{"a", Value::Text("b")}})},
      {UTF16("{ k = \"caf\xC3\xA9\"; }", true), Value::FromDict({{"k", Value::Text("caf\xC3\xA9")}})},
      {UTF16("( x, <*I-1> )", false), Value::FromArray({Value::Text("x"), Value::Int64(-1)})},
      {UTF16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><string>caf\xC3\xA9</string></plist>", false),
       Value::Text("caf\xC3\xA9")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    Result<Value> got = DecodeBoth(c.in);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want) << Literal(*got);
  }
}

TEST(Decode, ErrorsComeFromTheChosenReader) {
  // The bplist prefix commits the input to the binary reader, even when the rest would parse as
  // text. The HTML page is offered to both the text and the XML reader, and as both fail, the text
  // reader's error is the one returned.
  struct {
    const char* name;
    std::string in, error;
  } cases[] = {
      {"bad binary stays binary", "bplist00{a=b;}", "plist: binary property list is truncated"},
      {"unknown binary version", std::string("bplist17") + std::string(40, '\0'),
       "plist: unsupported binary property-list version"},
      {"not a property list", "Not Found", "plist: unexpected 'F' after the value on line 1"},
      {"HTML page", "<html><body>404</body></html>", "plist: unexpected 'h' in data on line 1"},
      {"empty", "", "plist: empty property list on line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Value> got = DecodeBoth(c.in);
    ASSERT_FALSE(got) << Literal(*got);
    // The expected text may stand anywhere in the message, so context added around it does not
    // break the test.
    EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
  }
  // Declared XML that does not parse fails with the XML reader's error.
  Result<Value> broken = DecodeBoth("<?xml version=\"1.0\"?>\n<plist><dict><key>a</key>");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("plist: ")) << broken.error().message();
}

}  // namespace
}  // namespace kv::plist
