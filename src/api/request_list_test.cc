#include "api/request_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plist/binary_writer.h"
#include "plist/xml_writer.h"
#include "testing/binary_plist_builder.h"

namespace kv::api {
namespace {

using plist::Dict;
using plist::Value;

// What a write gives the sink, or "error: MESSAGE"; small pieces, so that
// the writing is spilled on the way.
std::string Streamed(const std::function<Result<void>(plist::XMLStreamWriter&)>& write) {
  std::string out;
  plist::XMLStreamWriter w(
      [&](std::string_view piece) -> Result<void> {
        out.append(piece);
        return {};
      },
      64);
  auto written = write(w);
  return written ? out : "error: " + written.error().message();
}

// Each way of writing a list writes the document EncodeXML makes of its
// records: from the list, a request at a time, and from the binary form.
TEST(RequestList, EveryWriterWritesTheEncodedList) {
  const Dict nested{{"inner", Value::FromArray({Value::UInt64(1), Value::Text("a<b")})}};
  const struct {
    const char* name;
    std::vector<Request> list;
  } kCases[] = {
      {"empty", {}},
      {"no parameters", {{"build.version", std::nullopt}}},
      {"empty parameters", {{"build.version", Dict{}}}},
      {"parameters", {{"scheduler.setenabled", Dict{{"enabled", Value::Bool(true)}}}, {"x", nested}}},
      {"empty name", {{"", Dict{{"k", Value::Real64(1.5)}}}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(CheckRequestListXML(c.list));
    const Result<std::string> want = plist::EncodeXML(ToValue(c.list));
    ASSERT_TRUE(want) << want.error().message();
    EXPECT_EQ(Streamed([&](plist::XMLStreamWriter& w) { return WriteRequestListXML(c.list, w); }), *want);
    std::size_t i = 0;
    const NextRequest next = [&]() -> Result<const Request*> { return i < c.list.size() ? &c.list[i++] : nullptr; };
    EXPECT_EQ(Streamed([&](plist::XMLStreamWriter& w) { return WriteRequestListXML(next, w); }), *want);
    const Result<std::string> binary = plist::EncodeBinary(ToValue(c.list));
    ASSERT_TRUE(binary) << binary.error().message();
    auto doc = plist::BinaryObjects::Open(*binary);
    ASSERT_TRUE(doc) << doc.error().message();
    ASSERT_TRUE(CheckRequestList(*doc));
    EXPECT_EQ(Streamed([&](plist::XMLStreamWriter& w) { return WriteRequestListXML(*doc, w); }), *want);
  }
}

// A failing next() stops the writing with its error.
TEST(RequestList, TheSourcesFailureStopsTheWriting) {
  const NextRequest next = []() -> Result<const Request*> { return Fail("read failed"); };
  EXPECT_EQ(Streamed([&](plist::XMLStreamWriter& w) { return WriteRequestListXML(next, w); }), "error: read failed");
}

// A binary list is refused as RequestsFromValue refuses its value, and then
// as the XML form refuses the requests.
TEST(RequestList, CheckRequestListFailsAsReadingAndEncodingFail) {
  using testing::BinaryPlist;
  const struct {
    const char* name;
    std::string bytes;
    std::string want_error;
  } kCases[] = {
      {"not an array", BinaryPlist({"d0"}), "type mismatch: the request list must be an array, not dictionary"},
      {"a record not a dictionary", BinaryPlist({"a1 01", "10 07"}),
       "type mismatch: request record 0 must be a dictionary, not uint64"},
      {"a name not text", BinaryPlist({"a1 01", "d1 02 03", "57 72 65 71 75 65 73 74", "09"}),
       "type mismatch: request record 0 \"request\" must be text, not bool"},
      {"parameters not a dictionary", BinaryPlist({"a1 01", "d1 02 03", "5a 70 61 72 61 6d 65 74 65 72 73", "a0"}),
       "type mismatch: request record 0 \"parameters\" must be a dictionary, not array"},
      {"a null parameter",
       BinaryPlist({"a1 01", "d1 02 03", "5a 70 61 72 61 6d 65 74 65 72 73", "d1 04 05", "51 6b", "00"}),
       "encoding requests: plist: a null value has no property-list form"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto doc = plist::BinaryObjects::Open(c.bytes);
    ASSERT_TRUE(doc) << doc.error().message();
    const Result<void> checked = CheckRequestList(*doc);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), c.want_error);
  }
}

}  // namespace
}  // namespace kv::api
