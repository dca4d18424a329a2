/*
 * Feeds small XML documents to the decoder and compares what comes back, a value or the start of
 * an error message, with the expectation written beside the document. Bodies of one element go
 * through WrapPlist, which supplies the surrounding document, while tests about the document's own
 * form spell it out whole. Error offsets count from the start of the whole document, so At shifts
 * a position in the body by the header's length. The last test closes the loop with the writer: a
 * value encoded by EncodeXML must decode to itself.
 */
#include "plist/xml_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plist/xml_writer.h"
#include "testing/xml_plist.h"

namespace kv::plist {
namespace {

using testing::DecodeXMLBoth;
using testing::DecodeXMLValue;
using testing::WrapPlist;

// The offset in a WrapPlist document of the byte at offset n of its body.
std::string At(std::size_t n) { return std::to_string(testing::kHeader.size() + n); }

// One element per row, so a failure names the body that caused it. The rows cover text, booleans
// and data; numbers and dates have their own tests with xml_scalars.
TEST(XMLReader, Scalars) {
  // Line ends show why raw and referenced characters need separate rows. XML turns a raw "\r\n" or
  // a lone "\r" into "\n", so "one\r\ntwo\rthree" arrives with two line feeds, whereas &#xD; names
  // the character itself and arrives as "\r". Text of whitespace alone must survive too: " " is a
  // value, not filler between elements.
  const struct {
    const char* body;
    Value want;
  } cases[] = {
      {"<string>5.10</string>", Value::Text("5.10")},
      {"<string>a &amp; b &lt;&gt; &quot;&apos; &#34;&#39;&#x9;&#xA;&#xD;</string>",
       Value::Text("a & b <> \"' \"'\t\n\r")},
      {"<string>&#010;&#x0041;&#65;</string>", Value::Text("\nAA")},
      {"<string> </string>", Value::Text(" ")},
      {"<string>\n\t</string>", Value::Text("\n\t")},
      {"<string></string>", Value::Text("")},
      {"<string/>", Value::Text("")},
      {"<string><![CDATA[<x> & y]]></string>", Value::Text("<x> & y")},
      {"<string>a<![CDATA[b]]>c</string>", Value::Text("abc")},
      {"<string>one\r\ntwo\rthree</string>", Value::Text("one\ntwo\nthree")},
      {"<string>&#x1F600; caf\xC3\xA9</string>", Value::Text("\xF0\x9F\x98\x80 caf\xC3\xA9")},
      // The edges of what XML allows; what looks like a reference in a CDATA
      // section is text.
      {"<string>&#x20;&#xD7FF;&#xE000;&#xFFFD;&#x10000;&#x10FFFF;&#9;</string>",
       Value::Text(" \xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\t")},
      {"<string><![CDATA[&bogus; &amp & &#;]]></string>", Value::Text("&bogus; &amp & &#;")},
      {"<true/>", Value::Bool(true)},
      {"<false/>", Value::Bool(false)},
      {"<true></true>", Value::Bool(true)},
      {"<data>aGkhAP8=</data>", Value::FromData({'h', 'i', '!', 0, 0xFF})},
      {"<data>\n\taGkh\n\tAP8=\n\t</data>", Value::FromData({'h', 'i', '!', 0, 0xFF})},
      {"<data></data>", Value::FromData({})},
      {"<data/>", Value::FromData({})},
  };
  // The body is streamed after the comparison because the rows have no names of their own.
  for (const auto& c : cases) EXPECT_EQ(DecodeXMLValue(WrapPlist(c.body)), c.want) << c.body;
}

// Covers nesting, empty containers in both spellings, and the text between elements: the tabs,
// line breaks and comment inside the raw string must leave no trace in the value.
TEST(XMLReader, Containers) {
  const Value got = DecodeXMLValue(WrapPlist(R"(<dict>
	<!-- a comment -->
	<key>list</key>
	<array>
		<integer>1</integer>
		<string>two</string>
		<array/>
		<dict/>
		<array></array>
	</array>
	<key>b</key>
	<true/>
	<key>a</key>
	<false/>
	<key>b</key>
	<string>later wins</string>
	<key></key>
	<dict>
	</dict>
</dict>)"));
  // The key "b" stands twice in the document, first with true and later with a string, and once
  // here with the string. The empty <key></key> is a valid key and keeps its entry under "".
  const Value want = Value::FromDict({
      {"list", Value::FromArray({Value::UInt64(1), Value::Text("two"), Value::FromArray({}), Value::FromDict({}),
                                 Value::FromArray({})})},
      {"a", Value::Bool(false)},
      {"b", Value::Text("later wins")},
      {"", Value::FromDict({})},
  });
  EXPECT_EQ(got, want);
}

// What may surround the value: with or without <plist>, an XML declaration, comments, processing
// instructions or a DOCTYPE.
TEST(XMLReader, DocumentForms) {
  // A bare value as the root, no declaration.
  EXPECT_EQ(DecodeXMLValue("<string>x</string>"), Value::Text("x"));
  // The version attribute is not required on <plist>.
  EXPECT_EQ(DecodeXMLValue("<plist><integer>1</integer></plist>"), Value::UInt64(1));
  // Processing instructions and comments around the root.
  EXPECT_EQ(DecodeXMLValue("<!-- c --><?pi x?><plist><true/></plist><!-- c -->"), Value::Bool(true));
  // Comments, processing instructions and the document type declaration hold
  // no references; an attribute's do count.
  EXPECT_EQ(DecodeXMLValue("<!DOCTYPE plist SYSTEM \"http://x.example/?a=1&b=2\" [<!-- & -->]>"
                           "<!-- &bogus; --><?pi &?><plist version=\"1.0&amp;\"><true/></plist>"),
            Value::Bool(true));
}

// The rows go from the outside in: XML that does not parse, a wrong number of values at the root,
// elements out of place, bad Base64, and then references. The reference rows give the exact offset
// of the '&', so they also hold the character check to reporting positions in the document as it
// was passed in.
TEST(XMLReader, Errors) {
  const struct {
    // A std::string, unlike the body in Scalars, because many rows are put together at run time by
    // WrapPlist.
    std::string doc;
    // The start of the message, not all of it. For text that the parser itself rejects the row
    // stops after "plist: invalid XML: ", which leaves the parser's own wording free to change.
    // Where an offset is given it points at the '&': in <dict><key>test&amp the tags take 6 and 5
    // bytes and "test" 4, hence At(15), and in <plist><string>&am the tags take 7 and 8, hence 15
    // with no header to add.
    std::string error;
  } cases[] = {
      {"", "plist: invalid XML: "},
      {"not xml", "plist: invalid XML: "},
      {"<plist><array></plist>", "plist: invalid XML: "},
      {"<plist><string>a</plist>", "plist: invalid XML: "},
      {"<plist></plist>", "plist: <plist> holds no value"},
      {"<plist>text</plist>", "plist: <plist> holds no value"},
      {"<plist><true/><false/></plist>", "plist: <plist> holds more than one value"},
      {"<true/><false/>", "plist: more than one root element"},
      {WrapPlist("<foo/>"), "plist: unknown element <foo>"},
      {WrapPlist("<array><integer>1</integer><bogus>1</bogus></array>"), "plist: unknown element <bogus>"},
      {WrapPlist("<key>a</key>"), "plist: <key> outside a dictionary"},
      {WrapPlist("<dict><key>a</key></dict>"), "plist: dictionary key \"a\" has no value"},
      {WrapPlist("<dict><key>a</key><key>b</key><true/></dict>"), "plist: dictionary key \"a\" has no value"},
      {WrapPlist("<dict><string>a</string></dict>"), "plist: <string> where a dictionary expects <key>"},
      {WrapPlist("<dict><key><b/></key><true/></dict>"), "plist: unexpected element <b> in <key>"},
      {WrapPlist("<string>a<b/></string>"), "plist: unexpected element <b> in <string>"},
      {WrapPlist("<data>aGk!</data>"), "plist: invalid <data>: illegal base64 character"},
      {WrapPlist("<data>a</data>"), "plist: invalid <data>: truncated base64 text"},
      // References: only XML's five entities, and characters XML allows.
      {WrapPlist("<dict><key>test&amp</key><true/></dict>"),
       "plist: invalid XML: reference \"&amp\" without ';' at offset " + At(15)},
      {WrapPlist("<string>&amp x;</string>"), "plist: invalid XML: reference \"&amp\" without ';' at offset " + At(8)},
      {"<plist><string>&am", "plist: invalid XML: reference \"&am\" without ';' at offset 15"},
      {WrapPlist("<string>&bogus;</string>"), "plist: invalid XML: undefined entity \"&bogus;\" at offset " + At(8)},
      {WrapPlist("<string>&AMP;</string>"), "plist: invalid XML: undefined entity \"&AMP;\" at offset " + At(8)},
      {"<plist version=\"&v;\"><true/></plist>", "plist: invalid XML: undefined entity \"&v;\" at offset 16"},
      {WrapPlist("<string>a & b</string>"),
       "plist: invalid XML: '&' that starts no reference (write &amp;) at offset " + At(10)},
      {WrapPlist("<string>&#xZZ;</string>"),
       "plist: invalid XML: malformed character reference \"&#xZZ;\" at offset " + At(8)},
      {WrapPlist("<string>&#;</string>"), "plist: invalid XML: malformed character reference \"&#;\" at offset " + At(8)},
      {WrapPlist("<string>&#x;</string>"),
       "plist: invalid XML: malformed character reference \"&#x;\" at offset " + At(8)},
      {WrapPlist("<string>&#X41;</string>"),
       "plist: invalid XML: malformed character reference \"&#X41;\" at offset " + At(8)},
      {WrapPlist("<string>&#65</string>"), "plist: invalid XML: malformed character reference \"&#65\" at offset " + At(8)},
      {WrapPlist("<string>&#xDFFF;</string>"),
       "plist: invalid XML: character reference \"&#xDFFF;\" to a character XML does not allow at offset " + At(8)},
      {WrapPlist("<string>&#x110000;</string>"),
       "plist: invalid XML: character reference \"&#x110000;\" to a character XML does not allow at offset " + At(8)},
      // Numbers the parser would take modulo 2^32, to "A".
      {WrapPlist("<string>&#x100000041;</string>"),
       "plist: invalid XML: character reference \"&#x100000041;\" to a character XML does not allow at offset " + At(8)},
      {WrapPlist("<string>&#4294967361;</string>"),
       "plist: invalid XML: character reference \"&#4294967361;\" to a character XML does not allow at offset " + At(8)},
  };
  for (const auto& c : cases) {
    auto r = DecodeXMLBoth(c.doc);
    // ASSERT rather than EXPECT, since r.error() below needs a failed result.
    ASSERT_FALSE(r) << c.doc;
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message() << "\nwant: " << c.error;
  }
}

// Pins the limit from both sides, 512 levels accepted and 513 refused. The runs of 100000 levels
// must end in the same error and not in an exhausted stack, which would take the whole test
// program down.
TEST(XMLReader, DeepNesting) {
  // Arrays only, each holding just the next, so depth equals the number of containers: nested(2)
  // is <plist><array><array></array></array></plist>. The <plist> element itself does not count as
  // a level.
  const auto nested = [](int depth) {
    std::string doc = "<plist>";
    for (int i = 0; i < depth; ++i) doc += "<array>";
    for (int i = 0; i < depth; ++i) doc += "</array>";
    return doc + "</plist>";
  };
  EXPECT_TRUE(DecodeXML(nested(512)));
  // One level past the limit, then far past it.
  for (int depth : {513, 100000}) {
    auto r = DecodeXML(nested(depth));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "plist: nesting deeper than 512 levels");
  }
  // Unclosed, and through dictionaries.
  std::string open = "<plist>";
  // Each step adds a dictionary and the key whose value is the next dictionary, so the walk
  // descends through dictionary values instead of array elements.
  for (int i = 0; i < 100000; ++i) open += "<dict><key>k</key>";
  // Here the document is also unclosed, so which of the two faults is reported is left open and
  // just the failure is checked.
  EXPECT_FALSE(DecodeXML(open));
  // The same opening tags, now closed properly around a <true/>. With nothing wrong in the XML,
  // the nesting is the one reason left to fail and the message can be compared in full.
  EXPECT_EQ(DecodeXML(open + "<true/>" + [] {
              std::string close;
              for (int i = 0; i < 100000; ++i) close += "</dict>";
              return close;
            }() + "</plist>")
                .error()
                .message(),
            "plist: nesting deeper than 512 levels");
}

// A round trip holds only for values in the form the reader returns, and the sample is chosen to
// fit. Integers from zero up are UInt64 and those below are Int64, reals are Real64, and the date
// is in UTC with no nanoseconds, because the writer prints whole seconds ending in Z.
TEST(XMLReader, ReadsWhatTheWriterWrites) {
  // Among the entries are the ones most easily lost on the way: a tab, line feed and carriage
  // return in text, text of spaces alone, both ends of the 64-bit integers, the smallest subnormal
  // 5e-324 and negative infinity.
  const Value value = Value::FromDict({
      {"text", Value::Text("a&b <c> \"d\" 'e'\t\n\r caf\xC3\xA9 \xF0\x9F\x98\x80")},
      {"empty", Value::Text("")},
      {"spaces", Value::Text("  ")},
      {"ints", Value::FromArray({Value::UInt64(0), Value::UInt64(18446744073709551615u),
                                 Value::Int64(std::numeric_limits<std::int64_t>::min()), Value::Int64(-1)})},
      {"reals", Value::FromArray({Value::Real64(0.5), Value::Real64(1e-05), Value::Real64(1234567),
                                  Value::Real64(1.0 / 3), Value::Real64(-HUGE_VAL), Value::Real64(5e-324),
                                  Value::Real64(-0.0)})},
      {"bools", Value::FromArray({Value::Bool(true), Value::Bool(false)})},
      {"date", Value::FromDate(Date{1709285400, 0, Zone::UTC()})},
      {"data", Value::FromData({0, 1, 2, 0xFD, 0xFE, 0xFF})},
      {"nested", Value::FromDict({{"a", Value::FromArray({Value::FromDict({}), Value::FromArray({})})}})},
  });
  auto doc = EncodeXML(value);
  // Stops the test here if encoding failed, as *doc has no text to read then.
  ASSERT_TRUE(doc);
  EXPECT_EQ(DecodeXMLValue(*doc), value);
}

}  // namespace
}  // namespace kv::plist
