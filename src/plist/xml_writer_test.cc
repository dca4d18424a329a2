#include "plist/xml_writer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv::plist {
namespace {

constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// The document for a root value whose lines (without the root's tab) are
// given.
std::string Document(std::string_view body) { return std::string(kHead) + std::string(body) + "</plist>"; }

std::string Encode(const Value& v) {
  auto r = EncodeXML(v);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : "";
}

TEST(XMLWriter, TwoResults) {
  Value results = Value::FromDict({{"build.version", Value::Text("5.10")}, {"build.revision", Value::UInt64(7)}});
  EXPECT_EQ(Encode(results), Document("\t<dict>\n"
                                      "\t\t<key>build.revision</key>\n"
                                      "\t\t<integer>7</integer>\n"
                                      "\t\t<key>build.version</key>\n"
                                      "\t\t<string>5.10</string>\n"
                                      "\t</dict>\n"));
  EXPECT_EQ(Encode(Value::Text("5.10")), Document("\t<string>5.10</string>\n"));
}

TEST(XMLWriter, FileConfiguration) {
  Value requests = Value::FromArray({
      Value::FromDict({{"request", Value::Text("scheduler.setenabled")},
                       {"parameters", Value::FromDict({{"enabled", Value::Bool(true)}})}}),
      Value::FromDict({{"request", Value::Text("build.version")}}),
  });
  EXPECT_EQ(Encode(requests), Document("\t<array>\n"
                                       "\t\t<dict>\n"
                                       "\t\t\t<key>parameters</key>\n"
                                       "\t\t\t<dict>\n"
                                       "\t\t\t\t<key>enabled</key>\n"
                                       "\t\t\t\t<true/>\n"
                                       "\t\t\t</dict>\n"
                                       "\t\t\t<key>request</key>\n"
                                       "\t\t\t<string>scheduler.setenabled</string>\n"
                                       "\t\t</dict>\n"
                                       "\t\t<dict>\n"
                                       "\t\t\t<key>request</key>\n"
                                       "\t\t\t<string>build.version</string>\n"
                                       "\t\t</dict>\n"
                                       "\t</array>\n"));
}

TEST(XMLWriter, Scalars) {
  const struct {
    Value value;
    const char* line;
  } cases[] = {
      {Value::Text(""), "<string/>"},
      {Value::UInt64(18446744073709551615u), "<integer>18446744073709551615</integer>"},
      {Value::Int64(-9223372036854775807 - 1), "<integer>-9223372036854775808</integer>"},
      {Value::Int32(-42), "<integer>-42</integer>"},
      {Value::UInt64(0), "<integer>0</integer>"},
      {Value::Real64(0.5), "<real>0.5</real>"},
      {Value::Real64(100), "<real>100</real>"},
      {Value::Real64(1e-05), "<real>1e-05</real>"},
      {Value::Real64(1234567), "<real>1.234567e+06</real>"},
      {Value::Real64(HUGE_VAL), "<real>inf</real>"},
      {Value::Real64(-HUGE_VAL), "<real>-inf</real>"},
      {Value::Real64(std::nan("")), "<real>nan</real>"},
      {Value::Real32(0.1f), "<real>0.1</real>"},
      {Value::Bool(true), "<true/>"},
      {Value::Bool(false), "<false/>"},
      {Value::FromDate(Date{1709285400, 0, Zone::UTC()}), "<date>2024-03-01T09:30:00Z</date>"},
      // Shown in UTC whatever the zone; fractions of a second are dropped.
      {Value::FromDate(Date{1709285400, 750000000, Zone::Fixed("CET", 3600)}), "<date>2024-03-01T09:30:00Z</date>"},
      {Value::FromDate(Date{-62167219200, 0, Zone::UTC()}), "<date>0000-01-01T00:00:00Z</date>"},
      {Value::FromDate(Date{-1, 0, Zone::UTC()}), "<date>1969-12-31T23:59:59Z</date>"},
      {Value::FromDate(Date{253402300799, 0, Zone::UTC()}), "<date>9999-12-31T23:59:59Z</date>"},
      // Years outside 0..9999 as the calendar gives them.
      {Value::FromDate(Date{253402300800, 0, Zone::UTC()}), "<date>10000-01-01T00:00:00Z</date>"},
      {Value::FromDate(Date{-62167219201, 0, Zone::UTC()}), "<date>-001-12-31T23:59:59Z</date>"},
      {Value::FromData({}), "<data></data>"},
      {Value::FromData({'h', 'i', '!', 0, 0xFF}), "<data>aGkhAP8=</data>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.value), Document("\t" + std::string(c.line) + "\n")) << c.line;
  }
}

TEST(XMLWriter, LongDataStaysOnOneLine) {
  std::string base64;
  for (int i = 0; i < 100; ++i) base64 += "q6ur";
  EXPECT_EQ(Encode(Value::FromData(Data(300, 0xAB))), Document("\t<data>" + base64 + "</data>\n"));
}

TEST(XMLWriter, Escapes) {
  const struct {
    std::string text;
    const char* escaped;
  } cases[] = {
      {"a&b<c>d", "a&amp;b&lt;c&gt;d"},
      {"\"q\" 'a'", "&#34;q&#34; &#39;a&#39;"},
      {"t\tl\nc\r", "t&#x9;l&#xA;c&#xD;"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      // Bytes that are not UTF-8.
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      // Characters XML 1.0 does not allow.
      {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
      {"\x01\x1F\x7F", "\xEF\xBF\xBD\xEF\xBF\xBD\x7F"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(Value::Text(c.text)), Document("\t<string>" + std::string(c.escaped) + "</string>\n"))
        << c.escaped;
    EXPECT_EQ(Encode(Value::FromDict({{c.text, Value::Bool(true)}})),
              Document("\t<dict>\n\t\t<key>" + std::string(c.escaped) + "</key>\n\t\t<true/>\n\t</dict>\n"));
  }
}

TEST(XMLWriter, Containers) {
  EXPECT_EQ(Encode(Value::FromDict({})), Document("\t<dict>\n\t</dict>\n"));
  EXPECT_EQ(Encode(Value::FromArray({})), Document("\t<array>\n\t</array>\n"));
  // Keys in byte order: upper case before lower case before non-ASCII.
  Value keyed = Value::FromDict({{"\xC3\xA9", Value::UInt64(3)},
                                 {"b", Value::FromArray({Value::FromArray({}), Value::FromDict({})})},
                                 {"B", Value::UInt64(1)},
                                 {"", Value::Text("")}});
  EXPECT_EQ(Encode(keyed), Document("\t<dict>\n"
                                    "\t\t<key></key>\n"
                                    "\t\t<string/>\n"
                                    "\t\t<key>B</key>\n"
                                    "\t\t<integer>1</integer>\n"
                                    "\t\t<key>b</key>\n"
                                    "\t\t<array>\n"
                                    "\t\t\t<array>\n"
                                    "\t\t\t</array>\n"
                                    "\t\t\t<dict>\n"
                                    "\t\t\t</dict>\n"
                                    "\t\t</array>\n"
                                    "\t\t<key>\xC3\xA9</key>\n"
                                    "\t\t<integer>3</integer>\n"
                                    "\t</dict>\n"));
}

TEST(XMLWriter, AbsentHasNoForm) {
  for (const Value& v : {Value(), Value::FromArray({Value::UInt64(1), Value()}),
                         Value::FromDict({{"a", Value::FromDict({{"b", Value()}})}})}) {
    auto r = EncodeXML(v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "plist: a null value has no property-list form");
  }
}

TEST(XMLWriter, NestingLimit) {
  const auto nested = [](int depth) {
    Value v = Value::Text("x");
    for (int i = 0; i < depth; ++i) v = Value::FromArray({std::move(v)});
    return v;
  };
  EXPECT_TRUE(EncodeXML(nested(512)));
  auto r = EncodeXML(nested(513));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "plist: nesting deeper than 512 levels");
}

}  // namespace
}  // namespace kv::plist
