/*
 * Checks EncodeBinary from three sides: exact bytes for scalars and small documents, a trip back
 * through DecodeBinary, and the reading plistlib gives of the same files. The byte tests pin down
 * markers, widths and object sharing, while the other two show that whole trees survive being
 * read. Small helpers build UTC dates and nested arrays, and cut the object of a scalar out of its
 * document. Successful results are asserted before they are dereferenced, so a failed encoding
 * ends the test with no value read from it.
 */
#include "plist/binary_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "plist/binary_reader.h"
#include "testing/hex.h"
#include "testing/plistlib_bridge.h"
#include "testing/temp_dir.h"

namespace kv::plist {
namespace {

using testing::Describe;
using testing::FromHex;
using testing::ToHex;

// The zone is fixed to UTC because Date equality compares zones too, and a decoded date is
// expected back in UTC.
Value Utc(int64_t seconds, int32_t nanos = 0) { return Value::FromDate(Date{seconds, nanos, Zone::UTC()}); }

// The object table of a document whose root is a single scalar: the bytes
// between the header and the offset table.
std::string ScalarObject(const std::string& doc) {
  // The trailer ends with the table offset in big-endian order, so its last byte is the whole
  // offset only while that is below 256; the scalars here keep it so. For the integer 0 the object
  // takes bytes 8 and 9, the last byte reads 10, and substr(8, 2) gives "10 00". The cast through
  // unsigned char keeps offsets above 127 from turning negative.
  const std::size_t table = static_cast<std::size_t>(static_cast<unsigned char>(doc[doc.size() - 1]));
  return doc.substr(8, table - 8);
}

// Rows sit on both sides of each change of form: 255 and 256, INT64_MAX and 1 << 63, and a text of
// 15 characters, whose count no longer fits the marker and follows as the integer "10 0f". Text
// counts are in UTF-16 units once a byte is not ASCII: U+1F600 less 0x10000 is 0xF600, which
// splits into d83d and de00, hence "62". Dates count from 978307200, so half a second past
// 978307201 is the real 1.5, and the row with a fixed zone yields plain -3600 because only the
// instant is written.
TEST(BinaryWriter, ScalarEncodings) {
  struct {
    Value value;
    std::string hex;
  } cases[] = {
      {Value::UInt64(0), "10 00"},
      {Value::UInt64(255), "10 ff"},
      {Value::UInt64(256), "11 01 00"},
      {Value::UInt64(65536), "12 00 01 00 00"},
      {Value::UInt64(0xFFFFFFFFull), "12 ff ff ff ff"},
      {Value::UInt64(1ull << 32), "13 00 00 00 01 00 00 00 00"},
      {Value::UInt64(INT64_MAX), "13 7f ff ff ff ff ff ff ff"},
      {Value::UInt64(1ull << 63), "14 00 00 00 00 00 00 00 00 80 00 00 00 00 00 00 00"},
      {Value::UInt64(UINT64_MAX), "14 00 00 00 00 00 00 00 00 ff ff ff ff ff ff ff ff"},
      {Value::Int64(5), "10 05"},
      {Value::Int64(-1), "13 ff ff ff ff ff ff ff ff"},
      {Value::Int64(INT64_MIN), "13 80 00 00 00 00 00 00 00"},
      {Value::Int32(-2), "13 ff ff ff ff ff ff ff fe"},
      {Value::Int32(300), "11 01 2c"},
      {Value::Real32(0.5f), "22 3f 00 00 00"},
      {Value::Real64(0.5), "23 3f e0 00 00 00 00 00 00"},
      {Value::Bool(false), "08"},
      {Value::Bool(true), "09"},
      {Utc(978307200), "33 00 00 00 00 00 00 00 00"},
      {Utc(978307201, 500000000), "33 3f f8 00 00 00 00 00 00"},
      {Utc(978307199), "33 bf f0 00 00 00 00 00 00"},
      {Value::FromDate(Date{978307200 - 3600, 0, Zone::Fixed("X", 3600)}), "33 c0 ac 20 00 00 00 00 00"},
      {Value::Text(""), "50"},
      {Value::Text("abc"), "53 61 62 63"},
      {Value::Text("fifteen chars!!"), "5f 10 0f 66 69 66 74 65 65 6e 20 63 68 61 72 73 21 21"},
      {Value::Text("\xC3\xA9"), "61 00 e9"},
      {Value::Text("a\xFF"), "62 00 61 ff fd"},
      {Value::Text("\xF0\x9F\x98\x80"), "62 d8 3d de 00"},
      {Value::FromData({}), "40"},
      {Value::FromData({1, 2}), "42 01 02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Literal(c.value));
    Result<std::string> doc = EncodeBinary(c.value);
    ASSERT_TRUE(doc) << doc.error().message();
    // The expected hex goes through FromHex and ToHex as well, so both sides are spaced alike and
    // a mismatch prints as readable hex.
    EXPECT_EQ(ToHex(ScalarObject(*doc)), ToHex(FromHex(c.hex)));
  }
}

// The root array is object 0 at offset 8 and takes three bytes; the shared text is object 1 at
// offset 11 (0b) and takes two, which puts the offset table at 13 (0d). The object count of 2
// shows that the second "a" added a reference but no object.
TEST(BinaryWriter, WholeDocumentStoresEqualTextsOnce) {
  const Value v = Value::FromArray({Value::Text("a"), Value::Text("a")});
  Result<std::string> doc = EncodeBinary(v);
  ASSERT_TRUE(doc);
  EXPECT_EQ(ToHex(*doc), ToHex(FromHex("62 70 6c 69 73 74 30 30"  // bplist00
                                       "a2 01 01"                 // array of object 1 twice
                                       "51 61"                    // "a"
                                       "08 0b"                    // offsets
                                       "00 00 00 00 00 00 01 01"  // widths
                                       "00 00 00 00 00 00 00 02"  // objects
                                       "00 00 00 00 00 00 00 00"  // top
                                       "00 00 00 00 00 00 00 0d")));  // offset table
}

// Flattening numbers the dictionary 0, key "a" 1, its value "b" 2, and true 3; key "b" then finds
// object 2 again. The references are therefore 01 02 for the keys and 02 03 for the values. The
// nine bytes compared end before object 3, the single byte for true.
TEST(BinaryWriter, DictionaryKeysThenValues) {
  const Value v = Value::FromDict({{"b", Value::Bool(true)}, {"a", Value::Text("b")}});
  Result<std::string> doc = EncodeBinary(v);
  ASSERT_TRUE(doc);
  // Keys in byte order ("a" then "b"); the value "b" shares the key's object.
  EXPECT_EQ(ToHex(doc->substr(8, 9)), ToHex(FromHex("d2 01 02 02 03 51 61 51 62")));
}

// The reference width follows the object count, which is the entries plus the array itself: 254
// entries make 255 objects and still fit one byte, 255 entries make 256 and need two, and 70000
// need four. The offset width follows the table's position instead, so 254 entries already need
// two-byte offsets.
TEST(BinaryWriter, ReferenceAndOffsetWidthsGrow) {
  struct {
    int count;
    int ref_width, offset_width;
  } cases[] = {{10, 1, 1}, {254, 1, 2}, {255, 2, 2}, {70000, 4, 4}};
  for (const auto& c : cases) {
    Array a;
    // Values from 1000 up take at least three bytes each. Ten of them put the table at 8 + 11 + 30
    // = 49, within one byte, while 254 put it at 1027.
    for (int i = 0; i < c.count; ++i) a.push_back(Value::UInt64(1000 + i));
    Result<std::string> doc = EncodeBinary(Value::FromArray(std::move(a)));
    ASSERT_TRUE(doc);
    // The trailer is the last 32 bytes: six zero bytes, then the offset width at index 6 and the
    // reference width at index 7.
    const std::string trailer = doc->substr(doc->size() - 32);
    SCOPED_TRACE(c.count);
    EXPECT_EQ(trailer[6], c.offset_width);
    EXPECT_EQ(trailer[7], c.ref_width);
    Result<Value> back = DecodeBinary(*doc);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->If<Array>()->size(), static_cast<std::size_t>(c.count));
  }
}

// The absent value stands at the root, after a good array entry, and two dictionaries down, so the
// error has to pass up through each kind of container unchanged.
TEST(BinaryWriter, AbsentHasNoForm) {
  for (const Value& v : {Value(), Value::FromArray({Value::UInt64(1), Value()}),
                         Value::FromDict({{"k", Value::FromDict({{"deep", Value()}})}})}) {
    Result<std::string> doc = EncodeBinary(v);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message(), "plist: a null value has no property-list form");
  }
}

// Wraps an integer in `depth` arrays: 0 gives the bare integer, 2 gives [[1]].
Value Nested(int depth) {
  Value v = Value::UInt64(1);
  for (int i = 0; i < depth; ++i) v = Value::FromArray({std::move(v)});
  return v;
}

// The outermost array is at depth 0, so the innermost of 512 is at 511 and passes; the 513th would
// be at 512, which is refused. The integer inside does not count, as the limit is checked for
// containers only.
TEST(BinaryWriter, NestingLimit) {
  Result<std::string> ok = EncodeBinary(Nested(512));
  ASSERT_TRUE(ok);
  // The reader has to accept the deepest document the writer makes.
  EXPECT_TRUE(DecodeBinary(*ok));
  Result<std::string> deep = EncodeBinary(Nested(513));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "plist: nesting deeper than 512 levels");
}

// `in` and `out` differ where the format cannot keep a distinction, so the expected loss is
// written down beside the input. The date in `rich` has a quarter-second fraction, which a double
// holds exactly, so its nanoseconds can be compared for equality.
TEST(BinaryWriter, RoundTrip) {
  const Value rich = Value::FromDict({
      {"id", Value::UInt64(42)},
      {"reply", Value::Bool(false)},
      {"contents",
       Value::FromDict({
           {"text", Value::Text("caf\xC3\xA9 \xF0\x9F\x98\x80")},
           {"list", Value::FromArray({Value::UInt64(UINT64_MAX), Value::Int64(INT64_MIN), Value::Real32(1.5f),
                                      Value::Real64(-0.0), Value::FromData({0, 255}), Utc(1709285400, 250000000)})},
           {"empty", Value::FromDict({})},
           {"none", Value::FromArray({})},
       })},
  });
  struct {
    Value in, out;
  } cases[] = {
      {rich, rich},
      // Signed values arrive by sign; zones are not kept.
      {Value::Int64(7), Value::UInt64(7)},
      {Value::Int32(-7), Value::Int64(-7)},
      {Value::FromDate(Date{100, 0, Zone::Fixed("CET", 3600)}), Utc(100)},
      // Text that is not UTF-8 is repaired on the way.
      {Value::Text("x\xC0y"), Value::Text("x\xEF\xBF\xBDy")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Literal(c.in));
    Result<std::string> doc = EncodeBinary(c.in);
    ASSERT_TRUE(doc) << doc.error().message();
    Result<Value> back = DecodeBinary(*doc);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c.out) << Literal(*back);
  }
}

// plistlib reads what the writer produces.
TEST(BinaryWriter, ReadByPlistLib) {
  if (const std::string why = testing::PlistLibMissing(); !why.empty()) GTEST_SKIP() << why;
  Array wide;
  // 300 distinct texts push the object count past 255, so the document holding them uses two-byte
  // references.
  for (int i = 0; i < 300; ++i) wide.push_back(Value::Text("item " + std::to_string(i)));
  // The dates reach one step past the signed 32-bit range at the upper end, and those before 2001
  // are written as negative reals.
  const Value cases[] = {
      Value::FromArray({Value::UInt64(0), Value::UInt64(255), Value::UInt64(65536), Value::UInt64(1ull << 40),
                        Value::UInt64(INT64_MAX), Value::UInt64(1ull << 63), Value::UInt64(UINT64_MAX),
                        Value::Int64(-1), Value::Int64(INT64_MIN), Value::Int32(-300)}),
      Value::FromArray({Value::Real64(0.5), Value::Real64(1e-05), Value::Real64(1.234567e+06),
                        Value::Real64(std::numeric_limits<double>::infinity()), Value::Real32(0.1f),
                        Value::Real32(-3.5f)}),
      Value::FromArray({Utc(978307200), Utc(1709285400), Utc(0), Utc(-2147483648), Utc(2147483648, 500000000)}),
      Value::FromDict({{"", Value::Text("")},
                       {"caf\xC3\xA9", Value::Text("\xE6\x97\xA5\xE6\x9C\xAC")},
                       {"emoji", Value::Text("\xF0\x9F\x98\x80!")},
                       {"long", Value::Text(std::string(100, 'z'))},
                       {"data", Value::FromData(Data(300, 0xAB))},
                       {"bools", Value::FromArray({Value::Bool(true), Value::Bool(false)})}}),
      Value::FromDict({{"id", Value::Int64(1)},
                       {"reply", Value::Bool(true)},
                       {"contents", Value::FromDict({{"wide", Value::FromArray(wide)}, {"nested", Nested(40)}})}}),
  };
  // Declared in the test's own scope so that the directory outlasts the plistlib call that reads
  // the paths.
  testing::TempDir dir("plist_codec_");
  std::vector<std::string> paths;
  for (const Value& v : cases) {
    Result<std::string> doc = EncodeBinary(v);
    ASSERT_TRUE(doc);
    // Files are numbered by position, which keeps `paths` and the descriptions in the order of
    // `cases`.
    const std::string name = std::to_string(paths.size()) + ".plist";
    paths.push_back(dir.Path(name));
    ASSERT_TRUE(dir.Put(name, *doc));
  }
  Result<std::vector<std::string>> seen = testing::PlistLibDescribe(paths);
  ASSERT_TRUE(seen) << seen.error().message();
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ((*seen)[i], Describe(cases[i])) << i;
}

}  // namespace
}  // namespace kv::plist
