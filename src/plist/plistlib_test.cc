// Cross-checks of the XML property-list codecs against python3's plistlib,
// an independent implementation: documents plistlib writes must decode to
// the expected values, and plistlib must read what the writer produces.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/file.h"
#include "plist/xml_reader.h"
#include "plist/xml_writer.h"
#include "testing/plistlib_bridge.h"
#include "testing/temp_dir.h"

namespace kv::plist {
namespace {

using testing::Describe;
using testing::PlistLibFormat;

// Fixture for tests that need Python. A skip raised in SetUp keeps the test body from running, so
// a machine without plistlib reports these tests as skipped, not failed.
class Plistlib : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = testing::PlistLibMissing(); !why.empty()) GTEST_SKIP() << why;
  }

  // GoogleTest builds a new fixture object for each test, so each test has its own TempDir object,
  // and its destructor runs when that test ends.
  testing::TempDir dir_{"plistlib_test."};
};

// plistlib writes its sample called kinds as XML, and DecodeXML must find the values listed here.
// The list has to match the sample in the Python script: a change to one needs a change to the
// other.
TEST_F(Plistlib, DecodesWhatPlistlibWrites) {
  const auto made = testing::PlistLibMake(dir_.path(), {"kinds"}, PlistLibFormat::kXML);
  ASSERT_TRUE(made) << made.error().message();
  const auto xml = ReadFile(dir_.Path("kinds.plist"));
  ASSERT_TRUE(xml) << xml.error().message();
  auto got = DecodeXML(*xml);
  // The document is printed on failure because it sits in a temporary directory and can't be
  // looked at afterwards.
  ASSERT_TRUE(got) << got.error().message() << "\n" << *xml;
  // One byte of each value from 0 to 255, so the Base64 decoder meets the full byte range.
  Data bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  // The integers reach both ends of the 64-bit ranges; maxu64 is 2^64-1, too large for a signed
  // type. The reals include the largest finite double, the smallest subnormal, 5e-324, and both
  // infinities. The old date lies before 1970, so its count of seconds is negative: -2177452801.
  // The text mixes markup characters, both kinds of quotes, a tab, a line break, U+2028 and a
  // no-break space, which an XML reader must hand back unchanged.
  const Value want = Value::FromDict({
      {"negative", Value::Int64(-5)},
      {"min64", Value::Int64(std::numeric_limits<std::int64_t>::min())},
      {"max64", Value::UInt64(9223372036854775807u)},
      {"maxu64", Value::UInt64(18446744073709551615u)},
      {"zero", Value::UInt64(0)},
      {"reals", Value::FromArray({Value::Real64(0.5), Value::Real64(100), Value::Real64(1e-05),
                                  Value::Real64(1234567), Value::Real64(1.0 / 3), Value::Real64(-2.5e-300),
                                  Value::Real64(1.7976931348623157e308), Value::Real64(5e-324),
                                  Value::Real64(HUGE_VAL), Value::Real64(-HUGE_VAL)})},
      {"date", Value::FromDate(Date{1709285400, 0, Zone::UTC()})},
      {"old", Value::FromDate(DateFromFields(1900, 12, 31, 23, 59, 59, 0, Zone::UTC()))},
      {"data", Value::FromData(bytes)},
      {"empty data", Value::FromData({})},
      {"text", Value::Text("caf\xC3\xA9 \xF0\x9F\x98\x80 <&> \"quotes\" 'single' \ttab\nline \xE2\x80\xA8 \xC2\xA0")},
      {"empty", Value::Text("")},
      {"yes", Value::Bool(true)},
      {"no", Value::Bool(false)},
      {"array", Value::FromArray({})},
      {"dict", Value::FromDict({})},
      {"nested", Value::FromDict({{"a", Value::FromArray({Value::FromDict({{"b", Value::FromArray({Value::UInt64(1),
                                                                                                 Value::Text("x")})}}),
                                                          Value::FromArray({})})}})},
      {"\xC3\xA9t\xC3\xA9", Value::UInt64(1)},
  });
  EXPECT_EQ(*got, want);
  // The first comparison is against the list above, this one against plistlib's own account of the
  // sample, so a list that has drifted from the script shows up too. One name was asked for, so
  // its description is at index 0.
  EXPECT_EQ(Describe(*got), (*made)[0]);
}

// The opposite direction: EncodeXML writes, plistlib reads, and the two sides meet as description
// strings because plistlib's values live in another process.
TEST_F(Plistlib, PlistlibReadsWhatTheWriterWrites) {
  // Some members are chosen because they can't come back as they went in: bad holds a stray 0xFF
  // and a control character, date has a zone one hour east of UTC, and reals ends with a 32-bit
  // value. The smallest 64-bit integer is written as a subtraction because 9223372036854775808
  // does not fit a signed literal. One dictionary key holds markup and quotes, so keys need
  // escaping as well as text.
  const Value value = Value::FromDict({
      {"build.revision", Value::UInt64(7)},
      {"build.version", Value::Text("5.10")},
      {"ints", Value::FromArray({Value::Int64(-9223372036854775807 - 1), Value::UInt64(18446744073709551615u),
                                 Value::Int32(-3), Value::UInt64(0)})},
      {"reals", Value::FromArray({Value::Real64(0.5), Value::Real64(100), Value::Real64(1e-05),
                                  Value::Real64(1234567), Value::Real64(-HUGE_VAL), Value::Real64(1e300),
                                  Value::Real32(0.1f)})},
      {"text", Value::Text("a&b<c>d \"q\" 'a' \t\n\r caf\xC3\xA9 \xF0\x9F\x98\x80")},
      {"bad", Value::Text("x\xFFy\x01z")},
      {"empty", Value::Text("")},
      {"date", Value::FromDate(Date{1709285400, 0, Zone::Fixed("CET", 3600)})},
      {"data", Value::FromData({0, 1, 0xFE, 0xFF})},
      {"flags", Value::FromArray({Value::Bool(true), Value::Bool(false)})},
      {"containers", Value::FromArray({Value::FromArray({}), Value::FromDict({})})},
      {"<key & \"quoted\">", Value::Text("k")},
  });
  auto xml = EncodeXML(value);
  ASSERT_TRUE(xml);
  ASSERT_TRUE(dir_.Put("written.plist", *xml));
  const auto canon = testing::PlistLibDescribe({dir_.Path("written.plist")});
  ASSERT_TRUE(canon) << canon.error().message();
  // What plistlib reads: text that is not UTF-8 or holds control characters
  // with U+FFFD in their place, the date in UTC, the 32-bit real as the
  // shortest text of it.
  const std::string want = Describe(Value::FromDict({
      {"<key & \"quoted\">", Value::Text("k")},
      {"bad", Value::Text("x\xEF\xBF\xBDy\xEF\xBF\xBDz")},
      {"build.revision", Value::UInt64(7)},
      {"build.version", Value::Text("5.10")},
      {"containers", Value::FromArray({Value::FromArray({}), Value::FromDict({})})},
      {"data", Value::FromData({0, 1, 0xFE, 0xFF})},
      {"date", Value::FromDate(Date{1709285400, 0, Zone::UTC()})},
      {"empty", Value::Text("")},
      {"flags", Value::FromArray({Value::Bool(true), Value::Bool(false)})},
      {"ints", Value::FromArray({Value::Int64(-9223372036854775807 - 1), Value::UInt64(18446744073709551615u),
                                 Value::Int64(-3), Value::UInt64(0)})},
      {"reals", Value::FromArray({Value::Real64(0.5), Value::Real64(100), Value::Real64(1e-05),
                                  Value::Real64(1234567), Value::Real64(-HUGE_VAL), Value::Real64(1e300),
                                  Value::Real64(0.1)})},
      {"text", Value::Text("a&b<c>d \"q\" 'a' \t\n\r caf\xC3\xA9 \xF0\x9F\x98\x80")},
  }));
  // The 32-bit real is expected as the double 0.1, since the shortest text "0.1" is what plistlib
  // parses; widening the float directly would give 0.10000000149011612. The date keeps its
  // instant, 1709285400, and loses only its offset.
  EXPECT_EQ((*canon)[0], want);
}

// Through plistlib and back: plistlib re-encodes what it read from the
// writer, and the reader must find the original value again.
TEST_F(Plistlib, RoundTripThroughPlistlib) {
  Data bytes(1000);
  // Seven is odd, so the low byte runs through all 256 values before it repeats; the cast wraps,
  // as at index 37, where 259 becomes 3.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  Array records;
  // Fifty records make varied input from a single index. The blob grows by 20 bytes a record, from
  // 0 to 980, so its length leaves remainders 0, 2 and 1 when divided by 3 and each Base64 padding
  // case occurs. The number n changes sign on the way: -999928 at index 24, 75 at index 25.
  // Dividing by 7.0 gives mostly reals that need many digits, with a whole number at every seventh
  // record.
  for (int i = 0; i < 50; ++i) {
    records.push_back(Value::FromDict({
        {"request", Value::Text("scheduler.item" + std::to_string(i) + " <&> \xC3\xA9")},
        {"parameters",
         Value::FromDict({{"n", Value::Integer(i * 1000003LL - 25000000)},
                          {"x", Value::Real64(i / 7.0)},
                          {"when", Value::FromDate(Date{1709285400 + i * 86400LL, 0, Zone::UTC()})},
                          {"blob", Value::FromData(Data(bytes.begin(), bytes.begin() + i * 20))},
                          {"list", Value::FromArray({Value::Bool(i % 2 == 0), Value::Text(""), Value::FromDict({})})}})},
    }));
  }
  const Value value = Value::FromArray(std::move(records));
  auto xml = EncodeXML(value);
  ASSERT_TRUE(xml);
  ASSERT_TRUE(dir_.Put("written.plist", *xml));
  // The result goes to a second file, so what is decoded below is plistlib's output and not the
  // writer's own.
  const auto rewritten = testing::PlistLibRewrite(dir_.Path("written.plist"), dir_.Path("again.plist"),
                                                  PlistLibFormat::kXML);
  ASSERT_TRUE(rewritten) << rewritten.error().message();
  const auto again = ReadFile(dir_.Path("again.plist"));
  ASSERT_TRUE(again) << again.error().message();
  auto back = DecodeXML(*again);
  ASSERT_TRUE(back) << back.error().message();
  // Values are compared, not XML text, because the two writers need not lay out a document alike.
  // The input keeps to what survives the trip exactly: dates in UTC, 64-bit reals and valid UTF-8
  // text.
  EXPECT_EQ(*back, value);
}

}  // namespace
}  // namespace kv::plist
