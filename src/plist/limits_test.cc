/*
 * Builds containers nested to a chosen depth, as value trees, binary bytes or repeated brackets,
 * and runs the codecs over them at kMaxNesting and at one level more. A table pairs each codec
 * with a function from level count to Result<void> and the error text expected beyond the limit.
 * The Discard overloads and TranscodeBinary bring readers, writers and checks to that one function
 * type.
 */
#include "plist/limits.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plist/binary_objects.h"
#include "plist/binary_reader.h"
#include "plist/binary_to_xml.h"
#include "plist/binary_writer.h"
#include "plist/json_reader.h"
#include "plist/json_writer.h"
#include "plist/text_reader.h"
#include "plist/xml_reader.h"
#include "plist/xml_writer.h"
#include "testing/binary_plist_builder.h"
#include "testing/hex.h"

namespace kv::plist {
namespace {

// `levels` arrays, each the only element of the one around it.
Value NestedValue(int levels) {
  // Works from the inside out: the empty array is level 1 and each turn wraps it once, so
  // NestedValue(3) is [[[]]].
  Value v = Value::FromArray({});
  for (int i = 1; i < levels; ++i) v = Value::FromArray({std::move(v)});
  return v;
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The same nesting as a binary property list, which the writer would
// refuse to make: object i is an array holding object i + 1.
std::string NestedBinary(int levels) {
  std::vector<std::string> objects;
  // Three levels give a10001, a10002, a0. References take two bytes because at kMaxNesting + 1
  // levels the last index is 512, more than one byte holds.
  for (int i = 1; i < levels; ++i) objects.push_back("a1" + testing::ToHex(testing::BigEndian(i, 2)));
  objects.push_back("a0");
  return testing::BinaryPlist(objects, 0, 2, 4);
}

Result<void> Discard(const Result<Value>& r) { return r ? Result<void>{} : Fail(r.error()); }
Result<void> Discard(const Result<std::string>& r) { return r ? Result<void>{} : Fail(r.error()); }

Result<void> TranscodeBinary(int levels, bool check_only) {
  const std::string bytes = NestedBinary(levels);
  auto doc = BinaryObjects::Open(bytes);
  if (!doc) return Fail(doc.error());
  BinaryXMLWriter xml(*doc);
  // Both ways start the outermost container at level 1. The sink below drops its text and
  // succeeds, so a failure comes from the conversion itself.
  if (check_only) return xml.Check(doc->top(), 1);
  XMLStreamWriter w([](std::string_view) -> Result<void> { return {}; });
  return xml.Write(doc->top(), 1, w);
}

// Every codec takes kMaxNesting levels of containers and refuses one more,
// with the same text after its prefix.
TEST(Nesting, EveryCodecStopsAtTheSameLevel) {
  const std::string plist_error = "plist: " + NestingTooDeep();
  const struct {
    const char* name;
    std::function<Result<void>(int)> run;
    std::string want_error;
  } kCases[] = {
      {"binary reader", [](int n) { return Discard(DecodeBinary(NestedBinary(n))); }, plist_error},
      {"binary objects", [](int n) { return TranscodeBinary(n, false); }, plist_error},
      {"binary to XML check", [](int n) { return TranscodeBinary(n, true); }, plist_error},
      {"binary writer", [](int n) { return Discard(EncodeBinary(NestedValue(n))); }, plist_error},
      {"XML reader",
       [](int n) {
         return Discard(DecodeXML("<plist>" + Repeat("<array>", n) + Repeat("</array>", n) + "</plist>"));
       },
       plist_error},
      {"XML writer", [](int n) { return Discard(EncodeXML(NestedValue(n))); }, plist_error},
      {"XML check", [](int n) { return CheckXML(NestedValue(n), 1); }, plist_error},
      {"text reader", [](int n) { return Discard(DecodeText(Repeat("(", n) + Repeat(")", n))); },
       plist_error + " on line 1"},
      {"JSON reader", [](int n) { return Discard(DecodeJSON(Repeat("[", n) + Repeat("]", n))); },
       "json: " + NestingTooDeep()},
      {"JSON writer", [](int n) { return Discard(EncodeJSON(NestedValue(n))); }, "json: " + NestingTooDeep()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result<void> at_limit = c.run(kMaxNesting);
    EXPECT_TRUE(at_limit) << at_limit.error().message();
    const Result<void> beyond = c.run(kMaxNesting + 1);
    // Ends the test if the codec accepted the input, since the next line reads an error that would
    // not exist.
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().message(), c.want_error);
  }
  // The table builds its expectations with NestingTooDeep() itself, so this line is what notices a
  // changed wording or limit.
  EXPECT_EQ(NestingTooDeep(), "nesting deeper than 512 levels");
}

}  // namespace
}  // namespace kv::plist
