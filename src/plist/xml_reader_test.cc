#include "plist/xml_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plist/xml_writer.h"

namespace kv::plist {
namespace {

std::string Wrap(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         std::string(body) + "\n</plist>\n";
}

// DecodeXML, checking that DecodeXMLInPlace reads the same value or fails
// with the same error.
Result<Value> DecodeBoth(std::string_view doc) {
  auto r = DecodeXML(doc);
  std::string copy(doc);
  auto in_place = DecodeXMLInPlace(&copy);
  EXPECT_EQ(in_place.has_value(), r.has_value()) << doc;
  if (r && in_place) {
    EXPECT_EQ(Literal(*in_place), Literal(*r)) << doc;  // NaN is not equal to itself
  } else if (!r && !in_place) {
    EXPECT_EQ(in_place.error().message(), r.error().message()) << doc;
  }
  return r;
}

Value Decode(std::string_view doc) {
  auto r = DecodeBoth(doc);
  EXPECT_TRUE(r) << r.error().message() << "\n" << doc;
  return r ? *r : Value();
}

Value Utc(std::int64_t seconds, std::int32_t nanos = 0) { return Value::FromDate(Date{seconds, nanos, Zone::UTC()}); }

TEST(XMLReader, Scalars) {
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
      {"<integer>42</integer>", Value::UInt64(42)},
      {"<integer>0</integer>", Value::UInt64(0)},
      {"<integer>-42</integer>", Value::Int64(-42)},
      {"<integer>-0</integer>", Value::Int64(0)},
      {"<integer>+7</integer>", Value::UInt64(7)},
      {"<integer> 7\n</integer>", Value::UInt64(7)},
      {"<integer>18446744073709551615</integer>", Value::UInt64(18446744073709551615u)},
      {"<integer>-9223372036854775808</integer>", Value::Int64(std::numeric_limits<std::int64_t>::min())},
      {"<integer>0x1F</integer>", Value::UInt64(31)},
      {"<integer>-0X10</integer>", Value::Int64(-16)},
      {"<integer>0xFFFFFFFFFFFFFFFF</integer>", Value::UInt64(18446744073709551615u)},
      {"<real>1.5</real>", Value::Real64(1.5)},
      {"<real>-0.25</real>", Value::Real64(-0.25)},
      {"<real>5</real>", Value::Real64(5)},
      {"<real>.5</real>", Value::Real64(0.5)},
      {"<real>1e+300</real>", Value::Real64(1e300)},
      {"<real>1.234567e+06</real>", Value::Real64(1234567)},
      {"<real>1e-400</real>", Value::Real64(0)},
      {"<real>0x1p3</real>", Value::Real64(8)},
      {"<real>inf</real>", Value::Real64(HUGE_VAL)},
      {"<real>+Inf</real>", Value::Real64(HUGE_VAL)},
      {"<real>-inf</real>", Value::Real64(-HUGE_VAL)},
      {"<real>-Infinity</real>", Value::Real64(-HUGE_VAL)},
      {"<real> 2.5 </real>", Value::Real64(2.5)},
      {"<true/>", Value::Bool(true)},
      {"<false/>", Value::Bool(false)},
      {"<true></true>", Value::Bool(true)},
      {"<date>2024-03-01T09:30:00Z</date>", Utc(1709285400)},
      {"<date>2024-03-01T09:30:00.25Z</date>", Utc(1709285400, 250000000)},
      {"<date>2024-03-01T09:30:00.1234567891Z</date>", Utc(1709285400, 123456789)},
      {"<date>2024-03-01T10:30:00+01:00</date>", Value::FromDate(Date{1709285400, 0, Zone::Fixed("", 3600)})},
      {"<date>2024-03-01T09:30:00+00:00</date>", Utc(1709285400)},
      {"<date>2024-03-01Z</date>", Utc(1709251200)},
      {"<date>2024Z</date>", Utc(1704067200)},
      {"<date>2024-03-01T09:30Z</date>", Utc(1709285400)},
      {"<date>0001-01-01T00:00:00Z</date>", Utc(-62135596800)},
      {"<date>\n2024-03-01T09:30:00Z\n</date>", Utc(1709285400)},
      // Years outside 0..9999 in the form the writer gives them.
      {"<date>10000-01-01T00:00:00Z</date>", Utc(253402300800)},
      {"<date>-001-12-31T23:59:59Z</date>", Utc(-62167219201)},
      {"<date>-238907780-12-31T02:18:40Z</date>", Utc(-7539263481591680)},
      {"<data>aGkhAP8=</data>", Value::FromData({'h', 'i', '!', 0, 0xFF})},
      {"<data>\n\taGkh\n\tAP8=\n\t</data>", Value::FromData({'h', 'i', '!', 0, 0xFF})},
      {"<data></data>", Value::FromData({})},
      {"<data/>", Value::FromData({})},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(Wrap(c.body)), c.want) << c.body;

  const Value nan = Decode(Wrap("<real>NaN</real>"));
  ASSERT_TRUE(nan.Is<double>());
  EXPECT_TRUE(std::isnan(*nan.If<double>()));
}

TEST(XMLReader, Containers) {
  const Value got = Decode(Wrap(R"(<dict>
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
  const Value want = Value::FromDict({
      {"list", Value::FromArray({Value::UInt64(1), Value::Text("two"), Value::FromArray({}), Value::FromDict({}),
                                 Value::FromArray({})})},
      {"a", Value::Bool(false)},
      {"b", Value::Text("later wins")},
      {"", Value::FromDict({})},
  });
  EXPECT_EQ(got, want);
}

TEST(XMLReader, DocumentForms) {
  // A bare value as the root, no declaration.
  EXPECT_EQ(Decode("<string>x</string>"), Value::Text("x"));
  EXPECT_EQ(Decode("<plist><integer>1</integer></plist>"), Value::UInt64(1));
  // Byte-order mark; UTF-16; a declared single-byte encoding.
  EXPECT_EQ(Decode("\xEF\xBB\xBF<plist><string>x</string></plist>"), Value::Text("x"));
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string_view("<plist><string>\xE9</string></plist>")) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  EXPECT_EQ(Decode(utf16), Value::Text("\xC3\xA9"));
  EXPECT_EQ(Decode("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>\xE9</string></plist>"),
            Value::Text("\xC3\xA9"));
  EXPECT_EQ(Decode("<?xml version=\"1.0\" encoding = 'utf-8'?><plist><string>\xC3\xA9</string></plist>"),
            Value::Text("\xC3\xA9"));
  // Processing instructions and comments around the root.
  EXPECT_EQ(Decode("<!-- c --><?pi x?><plist><true/></plist><!-- c -->"), Value::Bool(true));
}

TEST(XMLReader, Errors) {
  const struct {
    std::string doc;
    const char* error;
  } cases[] = {
      {"", "plist: invalid XML: "},
      {"not xml", "plist: invalid XML: "},
      {"<plist><array></plist>", "plist: invalid XML: "},
      {"<plist><string>a</plist>", "plist: invalid XML: "},
      {std::string("<plist><true/></plist>\0<garbage", 31), "plist: invalid XML: the character NUL at offset 22"},
      {std::string("<plist><string>a\0b</string></plist>", 35), "plist: invalid XML: the character NUL"},
      {Wrap("<string>a&#0;b</string>"), "plist: invalid XML: the character NUL"},
      {Wrap("<string>a&#x000;b</string>"), "plist: invalid XML: the character NUL"},
      {"<plist></plist>", "plist: <plist> holds no value"},
      {"<plist>text</plist>", "plist: <plist> holds no value"},
      {"<plist><true/><false/></plist>", "plist: <plist> holds more than one value"},
      {"<true/><false/>", "plist: more than one root element"},
      {Wrap("<foo/>"), "plist: unknown element <foo>"},
      {Wrap("<array><integer>1</integer><bogus>1</bogus></array>"), "plist: unknown element <bogus>"},
      {Wrap("<key>a</key>"), "plist: <key> outside a dictionary"},
      {Wrap("<dict><key>a</key></dict>"), "plist: dictionary key \"a\" has no value"},
      {Wrap("<dict><key>a</key><key>b</key><true/></dict>"), "plist: dictionary key \"a\" has no value"},
      {Wrap("<dict><string>a</string></dict>"), "plist: <string> where a dictionary expects <key>"},
      {Wrap("<dict><key><b/></key><true/></dict>"), "plist: unexpected element <b> in <key>"},
      {Wrap("<string>a<b/></string>"), "plist: unexpected element <b> in <string>"},
      {Wrap("<string>\xFF</string>"), "plist: invalid UTF-8 or a character XML does not allow in <string>"},
      {Wrap("<dict><key>\xC3</key><true/></dict>"), "plist: invalid UTF-8 or a character XML does not allow in <key>"},
      {Wrap("<string>\x01</string>"), "plist: invalid UTF-8 or a character XML does not allow in <string>"},
      {Wrap("<string>a&#x1F;</string>"), "plist: invalid UTF-8 or a character XML does not allow in <string>"},
      {Wrap("<string>&#xFFFE;</string>"), "plist: invalid UTF-8 or a character XML does not allow in <string>"},
      {Wrap("<string>\xEF\xBF\xBF</string>"), "plist: invalid UTF-8 or a character XML does not allow in <string>"},
      {Wrap("<string>&#xD800;</string>"), "plist: invalid UTF-8 or a character XML does not allow in <string>"},
      {Wrap("<integer></integer>"), "plist: invalid integer \"\""},
      {Wrap("<integer>abc</integer>"), "plist: invalid integer \"abc\""},
      {Wrap("<integer>1.5</integer>"), "plist: invalid integer \"1.5\""},
      {Wrap("<integer>0x</integer>"), "plist: invalid integer \"0x\""},
      {Wrap("<integer>--1</integer>"), "plist: invalid integer \"--1\""},
      {Wrap("<integer>1 2</integer>"), "plist: invalid integer \"1 2\""},
      {Wrap("<integer>18446744073709551616</integer>"), "plist: invalid integer \"18446744073709551616\""},
      {Wrap("<integer>-9223372036854775809</integer>"), "plist: integer \"-9223372036854775809\" out of range"},
      {Wrap("<real></real>"), "plist: invalid real \"\""},
      {Wrap("<real>abc</real>"), "plist: invalid real \"abc\""},
      {Wrap("<real>1e400</real>"), "plist: invalid real \"1e400\""},
      {Wrap("<real>-nan</real>"), "plist: invalid real \"-nan\""},
      {Wrap("<real>1.5x</real>"), "plist: invalid real \"1.5x\""},
      {Wrap("<real>+-1</real>"), "plist: invalid real \"+-1\""},
      {Wrap("<date></date>"), "plist: invalid date \"\""},
      {Wrap("<date>02024-03-01Z</date>"), "plist: invalid date \"02024-03-01Z\""},
      {Wrap("<date>-01-03-01Z</date>"), "plist: invalid date \"-01-03-01Z\""},
      {Wrap("<date>12345678901-01-01Z</date>"), "plist: invalid date \"12345678901-01-01Z\""},
      {Wrap("<date>2024-03-01T09:30:00</date>"), "plist: invalid date \"2024-03-01T09:30:00\""},
      {Wrap("<date>2024-03-01 09:30:00Z</date>"), "plist: invalid date \"2024-03-01 09:30:00Z\""},
      {Wrap("<date>2024-13-01T09:30:00Z</date>"), "plist: invalid date \"2024-13-01T09:30:00Z\""},
      {Wrap("<date>2023-02-29T09:30:00Z</date>"), "plist: invalid date \"2023-02-29T09:30:00Z\""},
      {Wrap("<date>2024-03-01T24:00:00Z</date>"), "plist: invalid date \"2024-03-01T24:00:00Z\""},
      {Wrap("<date>2024-03-01T09:30:60Z</date>"), "plist: invalid date \"2024-03-01T09:30:60Z\""},
      {Wrap("<date>2024-03-01T09:30:00.Z</date>"), "plist: invalid date \"2024-03-01T09:30:00.Z\""},
      {Wrap("<date>2024-03-01T09:30:00Zjunk</date>"), "plist: invalid date \"2024-03-01T09:30:00Zjunk\""},
      {Wrap("<data>aGk!</data>"), "plist: invalid <data>: illegal base64 character"},
      {Wrap("<data>a</data>"), "plist: invalid <data>: truncated base64 text"},
  };
  for (const auto& c : cases) {
    auto r = DecodeBoth(c.doc);
    ASSERT_FALSE(r) << c.doc;
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message() << "\nwant: " << c.error;
  }
}

TEST(XMLReader, DeepNesting) {
  const auto nested = [](int depth) {
    std::string doc = "<plist>";
    for (int i = 0; i < depth; ++i) doc += "<array>";
    for (int i = 0; i < depth; ++i) doc += "</array>";
    return doc + "</plist>";
  };
  EXPECT_TRUE(DecodeXML(nested(512)));
  for (int depth : {513, 100000}) {
    auto r = DecodeXML(nested(depth));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "plist: nesting deeper than 512 levels");
  }
  // Unclosed, and through dictionaries.
  std::string open = "<plist>";
  for (int i = 0; i < 100000; ++i) open += "<dict><key>k</key>";
  EXPECT_FALSE(DecodeXML(open));
  EXPECT_EQ(DecodeXML(open + "<true/>" + [] {
              std::string close;
              for (int i = 0; i < 100000; ++i) close += "</dict>";
              return close;
            }() + "</plist>")
                .error()
                .message(),
            "plist: nesting deeper than 512 levels");
}

TEST(XMLReader, ReadsWhatTheWriterWrites) {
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
      {"date", Utc(1709285400)},
      {"data", Value::FromData({0, 1, 2, 0xFD, 0xFE, 0xFF})},
      {"nested", Value::FromDict({{"a", Value::FromArray({Value::FromDict({}), Value::FromArray({})})}})},
  });
  auto doc = EncodeXML(value);
  ASSERT_TRUE(doc);
  EXPECT_EQ(Decode(*doc), value);
}

}  // namespace
}  // namespace kv::plist
