/*
 * Checks how the XML reader treats encodings and characters from end to end, by decoding small
 * documents rather than calling the character checks directly. One test expects the same UTF-8
 * text from differently encoded input; the other expects a given error for characters that XML
 * does not allow.
 */
#include "plist/xml_characters.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/xml_plist.h"

namespace kv::plist {
namespace {

using testing::DecodeXMLBoth;
using testing::DecodeXMLValue;
using testing::kHeader;
using testing::WrapPlist;

TEST(XMLCharacters, Encodings) {
  // Byte-order mark; UTF-16; a declared single-byte encoding.
  EXPECT_EQ(DecodeXMLValue("\xEF\xBB\xBF<plist><string>x</string></plist>"), Value::Text("x"));
  std::string utf16 = "\xFF\xFE";
  // A zero byte after each byte gives little-endian UTF-16, which works because these characters
  // are all below U+0100: \xE9 becomes E9 00, that is U+00E9.
  for (char c : std::string_view("<plist><string>\xE9</string></plist>")) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  // The zero bytes are not reported as NUL characters, because FindXMLNul leaves a document that
  // starts with FF FE to the parser.
  EXPECT_EQ(DecodeXMLValue(utf16), Value::Text("\xC3\xA9"));
  EXPECT_EQ(DecodeXMLValue("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>\xE9</string></plist>"),
            Value::Text("\xC3\xA9"));
  EXPECT_EQ(
      DecodeXMLValue("<?xml version=\"1.0\" encoding = 'utf-8'?><plist><string>\xC3\xA9</string></plist>"),
      Value::Text("\xC3\xA9"));
}

TEST(XMLCharacters, Errors) {
  const struct {
    // Documents with a raw NUL need an explicit length. In the first, 7 + 7 + 8 bytes of tags
    // precede the NUL, hence offset 22.
    std::string doc;
    std::string error;
  } cases[] = {
      {std::string("<plist><true/></plist>\0<garbage", 31), "plist: invalid XML: the character NUL at offset 22"},
      {std::string("<plist><string>a\0b</string></plist>", 35), "plist: invalid XML: the character NUL"},
      {WrapPlist("<string>a&#0;b</string>"), "plist: invalid XML: the character NUL"},
      {WrapPlist("<string>a&#x000;b</string>"), "plist: invalid XML: the character NUL"},
      {WrapPlist("<string>\xFF</string>"), "plist: invalid UTF-8 or a character XML does not allow in <string>"},
      {WrapPlist("<dict><key>\xC3</key><true/></dict>"),
       "plist: invalid UTF-8 or a character XML does not allow in <key>"},
      {WrapPlist("<string>\x01</string>"), "plist: invalid UTF-8 or a character XML does not allow in <string>"},
      {WrapPlist("<string>a&#x1F;</string>"), "plist: invalid XML: character reference \"&#x1F;\" to a character XML "
                                                "does not allow at offset " + std::to_string(kHeader.size() + 9)},
      {WrapPlist("<string>&#xFFFE;</string>"), "plist: invalid XML: character reference \"&#xFFFE;\" to a character "
                                                "XML does not allow at offset " + std::to_string(kHeader.size() + 8)},
      {WrapPlist("<string>\xEF\xBF\xBF</string>"),
       "plist: invalid UTF-8 or a character XML does not allow in <string>"},
      {WrapPlist("<string>&#xD800;</string>"), "plist: invalid XML: character reference \"&#xD800;\" to a character "
                                                "XML does not allow at offset " + std::to_string(kHeader.size() + 8)},
  };
  for (const auto& c : cases) {
    auto r = DecodeXMLBoth(c.doc);
    // Stops at a document that decodes, since there would be no error to read below.
    ASSERT_FALSE(r) << c.doc;
    // Only the start is compared, so a row may leave out the offset.
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message() << "\nwant: " << c.error;
  }
}

}  // namespace
}  // namespace kv::plist
