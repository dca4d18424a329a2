/*
 * Checks the XML writer against exact documents, byte for byte, then checks the other entry points
 * against the writer itself. EncodeXML is compared with literal text for scalars, escapes,
 * containers and the nesting limit. The streaming writer must then reproduce what EncodeXML gives
 * at several piece sizes, and its calls for single parts must match its own Write. CheckXML has to
 * agree with EncodeXML on success and on the error message. Small helpers wrap a body in the
 * header and footer, so most expectations show just the root's lines.
 */
#include "plist/xml_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>

#include "testing/xml_plist.h"

namespace kv::plist {
namespace {

// Spelled out here rather than shared with the writer, so a change to the writer's header makes
// these tests fail.
constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// The document for a root value whose lines (without the root's tab) are
// given.
std::string Document(std::string_view body) { return std::string(kHead) + std::string(body) + "</plist>"; }

// The error is read only when the expectation fails, as the streamed message is not evaluated
// otherwise. The empty string returned then lets the test go on to report its own mismatch.
std::string Encode(const Value& v) {
  auto r = EncodeXML(v);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : "";
}

TEST(XMLWriter, TwoResults) {
  // The version is given first and expected second, which shows that the output follows the order
  // of the keys and not that of insertion.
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
  EXPECT_EQ(Encode(requests), testing::kExampleDocument);
}

TEST(XMLWriter, Scalars) {
  // The lines leave out the root's tab and line break, which the loop adds. The smallest Int64 is
  // written as a subtraction because 9223372036854775808 does not fit the signed type before the
  // minus applies. The dates sit on edges: -1 is the last second before 1970, 253402300799 the
  // last of year 9999, and one second on the year needs five digits.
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
    std::string line = "\t";
    line.append(c.line).append("\n");
    EXPECT_EQ(Encode(c.value), Document(line)) << c.line;
  }
}

TEST(XMLWriter, LongDataStaysOnOneLine) {
  std::string base64;
  // Three bytes of 0xAB split into the six-bit groups 42, 58, 46 and 43, which Base64 writes as
  // q6ur; 300 bytes make 100 such groups and need no padding.
  for (int i = 0; i < 100; ++i) base64 += "q6ur";
  EXPECT_EQ(Encode(Value::FromData(Data(300, 0xAB))), Document("\t<data>" + base64 + "</data>\n"));
}

TEST(XMLWriter, Escapes) {
  // Some literals are split in two because a hexadecimal escape takes in every hexadecimal digit
  // after it, and b is one. The text holding a NUL is built with its length, as it would otherwise
  // end at that byte. A malformed sequence yields one replacement per byte here, so the encoded
  // surrogate gives three. The byte 0x7F stays, since XML 1.0 allows it.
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
    // Keys take a separate path through the writer, so each text is tried as a key as well.
    EXPECT_EQ(Encode(Value::FromDict({{c.text, Value::Bool(true)}})),
              Document("\t<dict>\n\t\t<key>" + std::string(c.escaped) + "</key>\n\t\t<true/>\n\t</dict>\n"));
  }
}

TEST(XMLWriter, Containers) {
  // Empty containers keep two tags on separate lines; only an empty text has a short form.
  EXPECT_EQ(Encode(Value::FromDict({})), Document("\t<dict>\n\t</dict>\n"));
  EXPECT_EQ(Encode(Value::FromArray({})), Document("\t<array>\n\t</array>\n"));
  // Keys in byte order: upper case before lower case before non-ASCII.
  Value keyed = Value::FromDict({{"\xC3\xA9", Value::UInt64(3)},
                                 {"b", Value::FromArray({Value::FromArray({}), Value::FromDict({})})},
                                 {"B", Value::UInt64(1)},
                                 {"", Value::Text("")}});
  // The first bytes decide: the empty key comes before all others, then B (0x42), b (0x62) and the
  // accented letter (0xC3).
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
  // The absent value is placed at the root, after a valid array element, and two dictionaries
  // down, so the error has to travel up through both kinds of container.
  for (const Value& v : {Value(), Value::FromArray({Value::UInt64(1), Value()}),
                         Value::FromDict({{"a", Value::FromDict({{"b", Value()}})}})}) {
    auto r = EncodeXML(v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "plist: a null value has no property-list form");
  }
}

TEST(XMLWriter, NestingLimit) {
  // Wraps a text in the given number of arrays. With 512 the innermost array is at depth 512 and
  // the text at 513, which passes because only containers are held against the limit; with 513 an
  // array itself lands too deep.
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

// The document of a root value written through XMLStreamWriter with pieces
// of the given size.
std::string Streamed(const Value& v, std::size_t piece) {
  std::string out;
  XMLStreamWriter w(
      [&](std::string_view p) -> Result<void> {
        out.append(p);
        return {};
      },
      piece);
  // The calls follow document order. The final Flush is needed at any piece size, since Footer
  // only fills the buffer.
  w.Header();
  auto r = w.Write(v, 1);
  EXPECT_TRUE(r) << r.error().message();
  w.Footer();
  EXPECT_TRUE(w.Flush());
  return out;
}

TEST(XMLStreamWriter, WritesWhatEncodeXMLWritesInPieces) {
  std::vector<Value> records;
  for (int i = 0; i < 50; ++i) {
    records.push_back(Value::FromDict({{"request", Value::Text("a&b " + std::to_string(i))},
                                       {"parameters", Value::FromDict({{"n", Value::Integer(-i)},
                                                                       {"d", Value::FromData(Data(40, 7))}})}}));
  }
  const Value values[] = {Value::Text(""), Value::FromArray({}), Value::FromDict({}),
                          Value::FromArray(std::move(records))};
  for (const Value& v : values) {
    const std::string whole = Encode(v);
    // The header alone is longer than 100 bytes, so at 1 and at 100 the header and the root go out
    // together and the footer follows with Flush. At the largest size nothing reaches the sink
    // before Flush.
    for (std::size_t piece : {std::size_t{1}, std::size_t{100}, std::size_t{1} << 20}) {
      EXPECT_EQ(Streamed(v, piece), whole) << piece;
    }
  }
  // Dictionaries written on their own, as parts of a document: each write
  // that fills a piece hands it on.
  Dict d{{"k", Value::Bool(true)}};
  // The lines d takes at depth 2. The length of this text is the piece size below, so one
  // dictionary fills a piece exactly.
  const std::string element = "\t\t<dict>\n\t\t\t<key>k</key>\n\t\t\t<true/>\n\t\t</dict>\n";
  std::string out;
  int pieces = 0;
  XMLStreamWriter w(
      [&](std::string_view p) -> Result<void> {
        out.append(p);
        ++pieces;
        return {};
      },
      element.size());
  w.Open("array", 1);
  // The first write finds the array tag in the buffer and exceeds the piece size; the next two
  // reach it exactly, which is enough because Spill holds back only what is smaller. That makes
  // three pieces.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.Write(d, 2));
  w.Close("array", 1);
  // Counted before Flush: the closing tag is still in the buffer and would make a fourth piece.
  EXPECT_EQ(pieces, 3);
  ASSERT_TRUE(w.Flush());
  EXPECT_EQ(out, "\t<array>\n" + element + element + element + "\t</array>\n");
}

// Values written from their parts come out as the values they make.
TEST(XMLStreamWriter, ValuesFromPartsAsWrite) {
  // Each case pairs a value with the call that writes the same thing from its parts, both at depth
  // 2. Integer arguments name their 64-bit type to select the overload.
  const struct {
    Value value;
    std::function<void(XMLStreamWriter&)> write;
  } cases[] = {
      {Value::Text(""), [](XMLStreamWriter& w) { w.Text("", 2); }},
      {Value::Text("a&<\x01\xff\t"), [](XMLStreamWriter& w) { w.Text("a&<\x01\xff\t", 2); }},
      {Value::UInt64(18446744073709551615u), [](XMLStreamWriter& w) { w.Integer(std::uint64_t{18446744073709551615u}, 2); }},
      {Value::Int64(-9223372036854775807 - 1), [](XMLStreamWriter& w) { w.Integer(std::int64_t{-9223372036854775807 - 1}, 2); }},
      {Value::Real64(std::nan("")), [](XMLStreamWriter& w) { w.Real(std::nan(""), 2); }},
      {Value::Real64(1234567), [](XMLStreamWriter& w) { w.Real(1234567.0, 2); }},
      {Value::Real32(0.1f), [](XMLStreamWriter& w) { w.Real(0.1f, 2); }},
      {Value::Bool(true), [](XMLStreamWriter& w) { w.Bool(true, 2); }},
      {Value::Bool(false), [](XMLStreamWriter& w) { w.Bool(false, 2); }},
      {Value::FromDate(Date{1709285400, 750000000, Zone::UTC()}),
       [](XMLStreamWriter& w) { w.DateValue(Date{1709285400, 750000000, Zone::UTC()}, 2); }},
      {Value::FromDate(Date{253402300800, 0, Zone::UTC()}),
       [](XMLStreamWriter& w) { w.DateValue(Date{253402300800, 0, Zone::UTC()}, 2); }},
      {Value::FromData({}), [](XMLStreamWriter& w) { w.DataValue({}, 2); }},
      {Value::FromData({'h', 'i', '!', 0, 0xFF}),
       [](XMLStreamWriter& w) {
         // A named array converts to a span with its length, so the zero byte in the middle is
         // kept.
         const std::uint8_t bytes[] = {'h', 'i', '!', 0, 0xFF};
         w.DataValue(bytes, 2);
       }},
  };
  for (const auto& c : cases) {
    std::string want, got;
    XMLStreamWriter by_value([&](std::string_view p) -> Result<void> {
      want.append(p);
      return {};
    });
    XMLStreamWriter by_parts([&](std::string_view p) -> Result<void> {
      got.append(p);
      return {};
    });
    // With the default piece size these small elements stay in the buffers, so both strings are
    // empty until the Flush calls below.
    ASSERT_TRUE(by_value.Write(c.value, 2));
    c.write(by_parts);
    ASSERT_TRUE(by_value.Flush());
    ASSERT_TRUE(by_parts.Flush());
    EXPECT_EQ(got, want);
    // Equal strings could both be empty or both lack their tabs; this rules that out.
    EXPECT_TRUE(want.starts_with("\t\t<")) << want;
  }
}

TEST(XMLStreamWriter, PassesOnTheSinksError) {
  // A piece size of 1 makes Write call the sink at once. With the default size the error would not
  // appear until Flush.
  XMLStreamWriter w([](std::string_view) -> Result<void> { return Fail("disk full"); }, 1);
  auto r = w.Write(Value::Text("x"), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "disk full");
}

TEST(CheckXML, FailsAsEncodeXMLDoes) {
  // Nests dictionaries, where the limit test above nests arrays, so the other container's depth
  // check is covered.
  const auto nested = [](int depth) {
    Value v = Value::Text("x");
    for (int i = 0; i < depth; ++i) v = Value::FromDict({{"k", std::move(v)}});
    return v;
  };
  // The last value has two faults: too much nesting under a and an absent value under b. Comparing
  // the messages shows that both functions meet the same one first.
  const Value values[] = {Value(), Value::FromArray({Value::UInt64(1), Value()}), nested(512), nested(513),
                          Value::FromDict({{"a", Value::FromArray({nested(600)})}, {"b", Value()}})};
  for (const Value& v : values) {
    auto encoded = EncodeXML(v);
    auto checked = CheckXML(v, 1);
    // The literal is cut to 80 characters because a value nested hundreds deep would swamp the
    // failure message.
    ASSERT_EQ(encoded.has_value(), checked.has_value()) << Literal(v).substr(0, 80);
    if (!encoded) {
      EXPECT_EQ(checked.error().message(), encoded.error().message());
    }
  }
  // A dictionary placed deeper counts the levels above it.
  EXPECT_TRUE(CheckXML(*nested(500).If<Dict>(), 12));
  // The innermost of 500 dictionaries lies 499 levels below the first: starting at 12 it is at
  // 511, within the limit, and starting at 14 at 513, beyond it.
  EXPECT_FALSE(CheckXML(*nested(500).If<Dict>(), 14));
}

}  // namespace
}  // namespace kv::plist
