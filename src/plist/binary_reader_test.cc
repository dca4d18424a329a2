/*
 * Tests decoding on small hand-made documents: BinaryPlist takes one hex string for each object,
 * references are positions in that list, and object 0 is the top. WithTrailer puts chosen trailer
 * fields on a good document to provoke the trailer errors. The later tests cover the bounds on
 * nesting and expansion, decoding by path, cut and altered input, and files written by plistlib.
 */
#include "plist/binary_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "base/file.h"
#include "plist/binary_writer.h"
#include "plist/xml_writer.h"
#include "testing/binary_plist_builder.h"
#include "testing/plistlib_bridge.h"
#include "testing/temp_dir.h"

namespace kv::plist {
namespace {

using testing::Describe;
using testing::BigEndian;
using testing::BinaryPlist;
using testing::WithTrailer;

Value Utc(int64_t seconds, int32_t nanos = 0) { return Value::FromDate(Date{seconds, nanos, Zone::UTC()}); }

// Dates count seconds from 2001-01-01, which is Unix time 978307200. The bytes 3f f8 and zeros are
// the double 1.5, hence second 978307201 and 500000000 nanoseconds; bf e0 and zeros are -0.5,
// which goes down to second 978307199 so that the nanoseconds stay positive.
TEST(BinaryReader, Values) {
  struct {
    const char* name;
    // A low nibble of f moves the count into an integer behind the marker: 4f 10 10 announces 0x10
    // = 16 data bytes. In d2 01 01 02 03 both keys are object 1 and the values are objects 2 and
    // 3, so the entry kept is object 3, the integer 2.
    std::vector<std::string> objects;
    // Texts are expected as UTF-8. The pair d83d de00 combines to 0x10000 + (0x3d << 10) + 0x200 =
    // 0x1F600, four bytes; each unpaired half becomes the three bytes EF BF BD.
    Value want;
  } cases[] = {
      {"1-byte integers are unsigned", {"10 ff"}, Value::UInt64(255)},
      {"4-byte integers are unsigned", {"12 ff ff ff ff"}, Value::UInt64(0xFFFFFFFF)},
      {"8-byte integer, high bit set", {"13 ff ff ff ff ff ff ff fe"}, Value::Int64(-2)},
      {"8-byte positive integer", {"13 00 00 00 00 00 00 01 00"}, Value::UInt64(256)},
      {"16-byte integer, high half zero", {"14 00000000 00000000 ffffffff ffffffff"}, Value::UInt64(UINT64_MAX)},
      {"16-byte integer, high half ones", {"14 ffffffff ffffffff ffffffff fffffffd"}, Value::Int64(-3)},
      {"4-byte real", {"22 3f c0 00 00"}, Value::Real32(1.5f)},
      {"8-byte real", {"23 3f e0 00 00 00 00 00 00"}, Value::Real64(0.5)},
      {"date at the reference", {"33 00 00 00 00 00 00 00 00"}, Utc(978307200)},
      {"date with a fraction", {"33 3f f8 00 00 00 00 00 00"}, Utc(978307201, 500000000)},
      {"date before the reference", {"33 bf e0 00 00 00 00 00 00"}, Utc(978307199, 500000000)},
      {"booleans and null", {"a3 01 02 03", "08", "09", "00"},
       Value::FromArray({Value::Bool(false), Value::Bool(true), Value()})},
      {"uid", {"81 01 02"}, Value::UInt64(258)},
      {"set as array", {"c1 01", "51 61"}, Value::FromArray({Value::Text("a")})},
      {"ascii", {"53 61 62 63"}, Value::Text("abc")},
      {"utf-16", {"62 00 e9 65 e5"}, Value::Text("\xC3\xA9\xE6\x97\xA5")},
      {"surrogate pair", {"62 d8 3d de 00"}, Value::Text("\xF0\x9F\x98\x80")},
      {"unpaired high surrogate", {"62 d8 3d 00 41"}, Value::Text("\xEF\xBF\xBD" "A")},
      {"high surrogate at the end", {"61 d8 3d"}, Value::Text("\xEF\xBF\xBD")},
      {"lone low surrogate", {"62 de 00 d8 3d"}, Value::Text("\xEF\xBF\xBD\xEF\xBF\xBD")},
      {"extended count", {"4f 10 10 000102030405060708090a0b0c0d0e0f"},
       Value::FromData({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})},
      {"dictionary, later duplicate key wins", {"d2 01 01 02 03", "51 6b", "10 01", "10 02"},
       Value::FromDict({{"k", Value::UInt64(2)}})},
      {"utf-16 keys", {"d1 01 02", "61 00 e9", "09"}, Value::FromDict({{"\xC3\xA9", Value::Bool(true)}})},
      {"shared objects decode at each use", {"a2 01 01", "a1 02", "51 78"},
       Value::FromArray({Value::FromArray({Value::Text("x")}), Value::FromArray({Value::Text("x")})})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Value> got = DecodeBinary(BinaryPlist(c.objects));
    // Has to end the test on failure, since a failed result holds no value for the next line to
    // read.
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want) << Literal(*got);
  }
}

TEST(BinaryReader, FormatVersions) {
  EXPECT_EQ(*DecodeBinary(BinaryPlist({"10 07"}, 0, 1, 1, "bplist01")), Value::UInt64(7));
  // The version in the message is the two characters that follow "bplist" in the header.
  Result<Value> v15 = DecodeBinary(BinaryPlist({"10 07"}, 0, 1, 1, "bplist15"));
  ASSERT_FALSE(v15);
  EXPECT_EQ(v15.error().message(), "plist: unsupported binary property-list version \"15\"");
}

TEST(BinaryReader, OddWidths) {
  // Three-byte references and offsets are unusual but well defined.
  EXPECT_EQ(*DecodeBinary(BinaryPlist({"a1 000001", "10 05"}, 0, 3, 3)), Value::FromArray({Value::UInt64(5)}));
  // Eight bytes is the widest offset that can work: the Malformed test expects a width of 9 to be
  // refused.
  EXPECT_EQ(*DecodeBinary(BinaryPlist({"a1 0000000000000001", "10 05"}, 0, 8, 8)), Value::FromArray({Value::UInt64(5)}));
}

TEST(BinaryReader, Malformed) {
  // The header takes 8 bytes and each object 2, so the objects start at 8 and 10, and the offset
  // table, with its default 2-byte entries, starts at 12.
  const std::string good = BinaryPlist({"a1 01", "10 05"});
  // Counts back over the 32-byte trailer and the two offsets: 48 - 32 - 4 = 12. The cases that
  // overwrite an offset rely on this position: table is the entry of object 0, table + 2 that of
  // object 1.
  const uint64_t table = good.size() - 32 - 4;
  std::string deep;
  struct {
    const char* name;
    std::string bytes;
    // A fragment to be found in the message, so a case may leave out details such as the offset.
    // Two inputs aim at arithmetic: 0x2000000000000001 offsets of 8 bytes make 2^64 + 8, which
    // wraps to 8 in 64 bits, and the far date, 44 00 and zeros, is 2^65 seconds, more than a
    // 64-bit count can hold.
    std::string error;
  } cases[] = {
      {"empty", "", "plist: not a binary property list"},
      {"header only", "bplist00", "plist: binary property list is truncated"},
      {"cut trailer", good.substr(0, good.size() - 1), ""},
      {"offset width 0", WithTrailer(good, 0, 1, 2, 0, table), "plist: invalid offset size 0 in the trailer"},
      {"offset width 9", WithTrailer(good, 9, 1, 2, 0, table), "plist: invalid offset size 9 in the trailer"},
      {"ref width 0", WithTrailer(good, 2, 0, 2, 0, table),
       "plist: invalid object reference size 0 in the trailer"},
      {"no objects", WithTrailer(good, 2, 1, 0, 0, table), "plist: binary property list holds no objects"},
      {"top out of range", WithTrailer(good, 2, 1, 2, 2, table), "plist: top object 2 out of range"},
      {"table inside the header", WithTrailer(good, 2, 1, 2, 0, 4), "plist: offset table position out of range"},
      {"table past the trailer", WithTrailer(good, 2, 1, 2, 0, good.size()),
       "plist: offset table position out of range"},
      {"absurd object count", WithTrailer(good, 2, 1, 1ull << 62, 0, table),
       "plist: offset table extends past the trailer"},
      {"count overflowing the multiplication", WithTrailer(good, 8, 1, 0x2000000000000001ull, 0, table),
       "plist: offset table extends past the trailer"},
      {"object offset in the offset table", BinaryPlist({"a1 01", "10 05"}).replace(table + 2, 2, BigEndian(table, 2)),
       "plist: offset of object 1 out of range"},
      {"object offset in the header", BinaryPlist({"a1 01", "10 05"}).replace(table, 2, BigEndian(3, 2)),
       "plist: offset of object 0 out of range"},
      {"reference out of range", BinaryPlist({"a2 01 07", "10 05"}), "plist: object reference 7 out of range"},
      {"array containing itself", BinaryPlist({"a1 00"}), "plist: object 0 contains itself"},
      {"cycle through a dictionary", BinaryPlist({"a1 01", "d1 02 00", "51 6b"}), "plist: object 0 contains itself"},
      {"array count past the data", BinaryPlist({"af 13 4000000000000000 01"}), "exceeds the data"},
      {"negative count", BinaryPlist({"af 13 8000000000000000 01"}), "plist: negative object count"},
      {"count marker not an integer", BinaryPlist({"af 23 01"}), "plist: invalid object count marker 0x23"},
      {"count cut short", BinaryPlist({"4f 11 01"}), "plist: object count is truncated"},
      {"data past the data", BinaryPlist({"4f 10 ff 00 01"}), "plist: object count 255 exceeds the data"},
      {"text past the data", BinaryPlist({"65 00 41"}), "plist: object count 5 exceeds the data"},
      {"dictionary count past the data", BinaryPlist({"d3 01 01", "51 61"}), "exceeds the data"},
      {"key not a string", BinaryPlist({"d1 01 01", "10 01"}), "plist: dictionary key is not a string (marker 0x10)"},
      {"unknown marker", BinaryPlist({"70"}), "plist: unknown object marker 0x70 at offset 8"},
      {"fill byte", BinaryPlist({"0f"}), "plist: unknown object marker 0x0f"},
      {"32-byte integer", BinaryPlist({"15 00"}), "plist: unknown object marker 0x15"},
      {"16-byte integer beyond 64 bits", BinaryPlist({"14 00000000 00000001 00000000 00000000"}),
       "plist: 16-byte integer out of range"},
      {"16-byte integer below the signed range", BinaryPlist({"14 ffffffff ffffffff 7fffffff ffffffff"}),
       "plist: 16-byte integer out of range"},
      {"integer cut short", BinaryPlist({"13 00 00"}), "plist: integer is truncated"},
      {"real cut short", BinaryPlist({"23 00 00"}), "plist: real is truncated"},
      {"2-byte real", BinaryPlist({"21 00 00"}), "plist: unknown object marker 0x21"},
      {"date NaN", BinaryPlist({"33 7f f8 00 00 00 00 00 00"}), "plist: date out of range"},
      {"date infinite", BinaryPlist({"33 7f f0 00 00 00 00 00 00"}), "plist: date out of range"},
      {"date far away", BinaryPlist({"33 44 00 00 00 00 00 00 00"}), "plist: date out of range"},
      {"wide uid", BinaryPlist({"89 00 00 00 00 00 00 00 00 00 01"}), "plist: uid wider than 8 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Value> got = DecodeBinary(c.bytes);
    ASSERT_FALSE(got) << Literal(*got);
    EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
    // Checked apart from the fragment, because some fragments, such as "exceeds the data", do not
    // include the prefix.
    EXPECT_TRUE(got.error().message().starts_with("plist: ")) << got.error().message();
  }
}

// A chain of `depth` arrays, each holding the next, around an integer.
std::string Chain(int depth) {
  std::vector<std::string> objects;
  char buf[32];
  for (int i = 0; i < depth; ++i) {
    // Array i refers to object i + 1 in four big-endian bytes: the first one is a1 00000001. The
    // last array thus points at the integer added after the loop.
    std::snprintf(buf, sizeof buf, "a1 %08x", i + 1);
    objects.push_back(buf);
  }
  objects.push_back("10 01");
  // References and offsets are 4 bytes wide because the longest chain has 100001 objects, more
  // than 2 bytes can number.
  return BinaryPlist(objects, 0, 4, 4);
}

TEST(BinaryReader, NestingLimit) {
  // The limit counts containers only: the integer inside the 512 arrays sits one level deeper and
  // still decodes.
  EXPECT_TRUE(DecodeBinary(Chain(512)));
  Result<Value> deep = DecodeBinary(Chain(513));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "plist: nesting deeper than 512 levels");
  // Far beyond the limit, so a recursive walk that did not stop at it could run out of stack here.
  EXPECT_FALSE(DecodeBinary(Chain(100000)));
}

TEST(BinaryReader, SharedContainersCannotExplode) {
  // Object i is [i+1, i+1]: 64 levels would expand to 2^64 values.
  std::vector<std::string> objects;
  char buf[32];
  for (int i = 0; i < 64; ++i) {
    // The highest reference is 64, or 0x40, so two hex digits and one byte are enough.
    std::snprintf(buf, sizeof buf, "a2 %02x %02x", i + 1, i + 1);
    objects.push_back(buf);
  }
  objects.push_back("51 78");
  // One clock covers both decodes below. Actually building the values would take far longer than
  // the time allowed at the end.
  const auto start = std::chrono::steady_clock::now();
  Result<Value> got = DecodeBinary(BinaryPlist(objects));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "plist: shared objects expand beyond the size limit");
  // A long shared text referenced many times counts by its length too.
  std::string refs = "af 11 ffff";
  // The count ffff promises 65535 one-byte references, and each of them names object 1, the long
  // text.
  for (int i = 0; i < 0xffff; ++i) refs += "01";
  // Two hex digits make a byte, so the text is 0x100000 bytes, 1 MiB. Repeated 65535 times it
  // would come to almost 64 GiB, from an input of little more than 1 MiB.
  const std::vector<std::string> wide = {refs, "5f 13 0000000000100000" + std::string(2 * 0x100000, 'a')};
  // One-byte references suffice for two objects, but offsets need more than 2 bytes: the text
  // starts at 8 + 4 + 65535 = 65547.
  got = DecodeBinary(BinaryPlist(wide, 0, 1, 4));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "plist: shared objects expand beyond the size limit");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(BinaryReader, DecodesOneValueByItsPath) {
  // {"contents": {"request": "x", "parameters": [T x 255]}, "id": 1}, where
  // T is one 4 KiB text: about 1 MiB once expanded.
  std::string shared = "af 10 ff";
  // Object 9 is the 4 KiB text at the end of the list. The references must be changed if an object
  // is put in before it.
  for (int i = 0; i < 0xff; ++i) shared += " 09";
  // Object 0 has keys 1 and 2 and values 3 and 4, so "contents" leads to object 3. There keys 5
  // and 6 pair with values 7 and 8: "request" is the short text and "parameters" the array of 255
  // references.
  const std::string doc = BinaryPlist({"d2 01 02 03 04", "58 636f6e74656e7473", "52 6964", "d2 05 06 07 08", "10 01",
                               "57 72657175657374", "5a 706172616d6574657273", "51 78", shared,
                               "5f 11 1000" + std::string(2 * 4096, '6')});
  // The expanded array needs at least 255 * 4096 = 1044480 bytes, about sixteen times this limit,
  // while the path cases that succeed decode only a tiny value.
  const DecodeLimits small{.max_value_bytes = 64 << 10};
  Result<Value> whole = DecodeBinary(doc, small);
  // Shows that the limit does stop the whole document, without which the successful paths below
  // would prove nothing.
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message(), "plist: " + Budget::Exceeded(64 << 10));

  using Path = std::vector<std::string_view>;
  struct Case {
    Path path;
    // Holds either the expected value or the expected error, so one table serves both outcomes.
    Result<Value> want;
  };
  const Case cases[] = {
      {{"contents", "request"}, Value::Text("x")},
      {{"id"}, Value::UInt64(1)},
      {{"contents", "parameters"}, Fail("plist: " + Budget::Exceeded(64 << 10))},
      {{}, Fail("plist: " + Budget::Exceeded(64 << 10))},
      {{"contents", "reply"}, Fail("plist: no entry \"reply\"")},
      {{"id", "request"}, Fail("plist: the value at \"id\" is not a dictionary")},
  };
  for (const Case& c : cases) {
    Result<Value> got = DecodeBinaryAt(doc, c.path, small);
    // Both results must agree on success before either branch reads them. The empty path is
    // handled apart because it has no last key to print.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (c.path.empty() ? "" : c.path.back());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error().message(), c.want.error().message());
    }
  }
  // Without a limit the whole of it decodes; through an array there is no
  // path.
  EXPECT_EQ(DecodeBinaryAt(doc, Path{"contents", "parameters"})->If<Array>()->size(), 0xffu);
  // The kind of the object is checked before any key is looked up, so the message speaks of the
  // top object and not of a missing entry.
  Result<Value> top_array = DecodeBinaryAt(BinaryPlist({"a1 01", "51 78"}), Path{"contents"});
  ASSERT_FALSE(top_array);
  EXPECT_EQ(top_array.error().message(), "plist: the top object is not a dictionary");
}

TEST(BinaryReader, EveryTruncationFailsCleanly) {
  // Mixes containers, a non-ASCII text, a real, data, a date and a boolean, so that cuts and
  // altered bytes land in many kinds of object.
  Value v = Value::FromDict({{"id", Value::UInt64(3)},
                             {"contents", Value::FromArray({Value::Text("h\xC3\xA9llo"), Value::Real32(2.5f),
                                                            Value::FromData({1, 2, 3}), Utc(5, 6000)})},
                             {"reply", Value::Bool(true)}});
  Result<std::string> doc = EncodeBinary(v);
  ASSERT_TRUE(doc);
  // Stops short of the full size, because the complete document decodes. Each shorter prefix, the
  // empty one included, has lost at least the last byte of the trailer.
  for (std::size_t n = 0; n < doc->size(); ++n) {
    Result<Value> got = DecodeBinary(std::string_view(*doc).substr(0, n));
    EXPECT_FALSE(got) << n;
  }
  // Flipping any byte yields a value or a clean error.
  for (std::size_t i = 0; i < doc->size(); ++i) {
    // The masks flip the lowest bit, the highest bit and all bits. A marker can turn into another
    // valid one: a4, an array of four, becomes 5b, a text of eleven bytes, under 0xFF.
    for (unsigned char x : {0x01, 0x80, 0xFF}) {
      std::string bad = *doc;
      // Works on a fresh copy, so just one byte differs from the good document in each round.
      bad[i] = static_cast<char>(bad[i] ^ x);
      Result<Value> got = DecodeBinary(bad);
      // Success is accepted too, since a change inside a text or a number may simply give another
      // value.
      if (!got) {
        EXPECT_TRUE(got.error().message().starts_with("plist: ")) << got.error().message();
      }
    }
  }
}

// plistlib writes; the reader must see the same values.
TEST(BinaryReader, WrittenByPlistLib) {
  // Skips instead of failing where plistlib cannot be used, and shows the reason given.
  if (const std::string why = testing::PlistLibMissing(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<std::string> names = {"integers", "reals", "texts", "dates", "data", "nested", "shared", "wide"};
  testing::TempDir dir("plist_codec_");
  // Makes one file for each name in the directory and returns the descriptions in the same order,
  // which is why names[i] and (*want)[i] belong together below.
  Result<std::vector<std::string>> want = testing::PlistLibMake(dir.path(), names);
  ASSERT_TRUE(want) << want.error().message();
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    Result<std::string> bytes = ReadFile(dir.Path(names[i] + ".plist"));
    ASSERT_TRUE(bytes) << bytes.error().message();
    Result<Value> got = DecodeBinary(*bytes);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(Describe(*got), (*want)[i]);
    if (names[i] == "integers") {
      // Kinds: unsigned unless negative.
      const Array& a = *got->If<Array>();
      // Must hold before the elements are read, the highest index used being 18.
      ASSERT_EQ(a.size(), 19u);
      EXPECT_EQ(a[0], Value::UInt64(0));
      // An 8-byte integer with its high bit set is read as negative, so 2^63 and UINT64_MAX can
      // arrive as unsigned only from the 16-byte form.
      EXPECT_EQ(a[12], Value::UInt64(1ull << 63));
      EXPECT_EQ(a[13], Value::UInt64(UINT64_MAX));
      EXPECT_EQ(a[14], Value::Int64(-1));
      // INT64_MIN has the same low 64 bits as 2^63 above. Only the width, or the high half of a
      // 16-byte integer, tells the two apart.
      EXPECT_EQ(a[18], Value::Int64(INT64_MIN));
    }
  }
}

}  // namespace
}  // namespace kv::plist
