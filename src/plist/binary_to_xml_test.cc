/*
 * Compares BinaryXMLWriter with the ordinary route on the same bytes: one side reads the document
 * through BinaryObjects, the other decodes it to a Value and uses XMLStreamWriter and CheckXML.
 * Output, success and error messages must agree.
 */
#include "plist/binary_to_xml.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "plist/binary_reader.h"
#include "plist/xml_writer.h"
#include "testing/binary_plist_builder.h"

namespace kv::plist {
namespace {

using testing::BinaryPlist;

// Read object by object, a checked document's values are written and
// checked as their decoded values are: repeated and unsorted keys, UTF-16,
// sets, uids and integers of each width included.
TEST(BinaryXMLWriter, WritesAndChecksXMLAsTheValues) {
  // Runs one writer and returns its text, or the error as a string, so that a single comparison
  // covers success and failure alike.
  const auto streamed = [](const std::function<Result<void>(XMLStreamWriter&)>& write) {
    std::string out;
    XMLStreamWriter w([&](std::string_view p) -> Result<void> {
      out.append(p);
      return {};
    });
    auto r = write(w);
    // Flushes only after success; what is still buffered would otherwise be absent from out.
    if (r) r = w.Flush();
    return r ? out : "error: " + r.error().message();
  };
  // In the repeated-key case "b" ends as 3 and "a", once ASCII and once UTF-16, ends as null, so
  // both routes must fail.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"scalars", BinaryPlist({"a9 01 02 03 04 05 06 07 08 09", "10 ff", "11 ffff", "12 ffffffff",
                       "13 ffffffffffffffff", "14 0000000000000000 7fffffffffffffff",
                       "14 ffffffffffffffff ffffffffffffffff", "22 3dcccccd", "33 41c0000000000000",
                       "09"})},
      {"texts and data", BinaryPlist({"a4 01 02 03 04", "53 61 26 62", "62 d83d de00", "50", "44 00 01 fe ff"})},
      {"set, uid, nesting", BinaryPlist({"c3 01 02 03", "81 01 02", "a1 04", "d0", "a0"})},
      {"repeated and unsorted keys",
       BinaryPlist({"d4 01 02 01 03 04 05 06 07", "51 62", "51 61", "61 0061", "10 01", "10 02", "10 03", "00"})},
      {"null", BinaryPlist({"a2 01 02", "08", "00"})},
  };
  for (const auto& c : cases) {
    auto value = DecodeBinary(c.bytes);
    ASSERT_TRUE(value) << c.name << ": " << value.error().message();
    auto doc = BinaryObjects::Open(c.bytes);
    ASSERT_TRUE(doc) << c.name;
    BinaryXMLWriter xml(*doc);
    EXPECT_EQ(streamed([&](XMLStreamWriter& w) { return xml.Write(doc->top(), 1, w); }),
              streamed([&](XMLStreamWriter& w) { return w.Write(*value, 1); }))
        << c.name;
    // At 512 a flat container still passes, but one nested inside it lies at 513 and is refused.
    for (int depth : {1, 512, 513}) {
      const auto want = CheckXML(*value, depth), got = xml.Check(doc->top(), depth);
      EXPECT_EQ(got.has_value(), want.has_value()) << c.name << " " << depth;
      if (!got && !want) {
        EXPECT_EQ(got.error().message(), want.error().message()) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace kv::plist
