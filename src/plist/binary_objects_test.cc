#include "plist/binary_objects.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plist/binary_reader.h"
#include "testing/binary_plist_builder.h"

namespace kv::plist {
namespace {

using testing::BinaryPlist;

// The value an object stands for, rebuilt from the object view alone.
Value Rebuild(const BinaryObjects& doc, BinaryObjects::Ref ref) {
  switch (doc.KindOf(ref)) {
    case Kind::kArray: {
      std::vector<BinaryObjects::Ref> elements;
      doc.Elements(ref, &elements);
      Array a;
      for (BinaryObjects::Ref e : elements) a.push_back(Rebuild(doc, e));
      return Value::FromArray(std::move(a));
    }
    case Kind::kDict: {
      std::vector<std::pair<std::string, BinaryObjects::Ref>> entries;
      doc.Entries(ref, &entries);
      Dict::Entries d;
      for (const auto& [key, value] : entries) d.emplace_back(key, Rebuild(doc, value));
      return Value::FromDict(Dict::FromEntries(std::move(d)));
    }
    default:
      return doc.Scalar(ref);
  }
}

// Kinds, scalars, elements and entries read one by one make the value
// DecodeBinary makes: integers of each width and sign, reals, UTF-16,
// sets, uids, repeated and unsorted keys, a shared object.
TEST(BinaryObjects, ReadsTheValuesDecodeBinaryReads) {
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"integers", BinaryPlist({"a6 01 02 03 04 05 06", "10 ff", "12 ffffffff", "13 ffffffffffffffff",
                                "14 0000000000000000 7fffffffffffffff", "14 ffffffffffffffff ffffffffffffffff",
                                "13 7fffffffffffffff"})},
      {"scalars", BinaryPlist({"a6 01 02 03 04 05 06", "22 3dcccccd", "23 3ff8000000000000", "33 41c0000000000000",
                               "09", "44 00 01 fe ff", "81 01 02"})},
      {"texts, set, shared", BinaryPlist({"c4 01 02 03 03", "53 61 26 62", "62 d83d de00", "a1 01"})},
      {"repeated and unsorted keys",
       BinaryPlist({"d4 01 02 01 03 04 05 06 07", "51 62", "51 61", "61 0061", "10 01", "10 02", "10 03", "a0"})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result<Value> want = DecodeBinary(c.bytes);
    ASSERT_TRUE(want) << want.error().message();
    auto doc = BinaryObjects::Open(c.bytes);
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(Rebuild(*doc, doc->top()), *want);
  }
  // A dictionary's size is its count as stored, before equal keys merge.
  auto doc = BinaryObjects::Open(kCases[3].bytes);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Size(doc->top()), 4u);
  std::vector<std::pair<std::string, BinaryObjects::Ref>> entries;
  doc->Entries(doc->top(), &entries);
  EXPECT_EQ(entries.size(), 2u);  // "a" and "b"
  // Entries found by key, the later of equal keys; UTF-16 keys as UTF-8.
  const std::string_view keys[] = {"a", "b", "c"};
  std::optional<BinaryObjects::Ref> found[3];
  doc->Find(doc->top(), keys, found);
  EXPECT_EQ(found[0], std::optional<BinaryObjects::Ref>(7));
  EXPECT_EQ(found[1], std::optional<BinaryObjects::Ref>(6));
  EXPECT_EQ(found[2], std::nullopt);
}

// Opening checks the whole document and fails as DecodeBinary fails.
TEST(BinaryObjects, OpenFailsAsDecodeBinaryFails) {
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"not a property list", "bplist"},
      {"a reference out of range", BinaryPlist({"a1 05"})},
      {"a cycle", BinaryPlist({"a1 00"})},
      {"an unknown marker deep inside", BinaryPlist({"a1 01", "a1 02", "70"})},
      {"a key that is not text", BinaryPlist({"d1 01 01", "10 01"})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result<Value> want = DecodeBinary(c.bytes);
    ASSERT_FALSE(want);
    auto doc = BinaryObjects::Open(c.bytes);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message(), want.error().message());
  }
}

}  // namespace
}  // namespace kv::plist
