/*
 * Tests the two readers of requests and the lookup of a parameter. The first reader gets values
 * built in memory, the second whole frames in binary and XML form, and each table pairs an input
 * with the optional it must give.
 */
#include "kvd_sim/parsed_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/request.h"
#include "net/wire/message.h"
#include "testing/hostile_frames.h"

namespace kv::kvdsim {
namespace {

using plist::Dict;
using plist::Value;

TEST(ParsedRequestTest, ReadsNameAndParameters) {
  const Dict params{{"variable", Value::Text("store.keys")}};
  struct Case {
    const char* name;
    Value contents;
    // nullopt marks contents that must be refused; want_parameters is not looked at then.
    std::optional<std::string> want_name;
    Dict want_parameters;
  };
  const Case kCases[] = {
      {"name and parameters", api::RequestRecord("observer.observe", Dict(params)), "observer.observe", params},
      {"no parameters", Value::FromDict({{"request", Value::Text("build.version")}}), "build.version", {}},
      {"parameters not a dictionary",
       Value::FromDict({{"request", Value::Text("build.version")}, {"parameters", Value::Text("p")}}), std::nullopt,
       {}},
      {"a name not text", Value::FromDict({{"request", Value::UInt64(1)}}), std::nullopt, {}},
      {"no name", Value::FromDict({{"parameters", Value::FromDict(params)}}), std::nullopt, {}},
      {"not a dictionary", Value::Text("build.version"), std::nullopt, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto p = ParseRequest(c.contents);
    // Has to stop the test on a mismatch: past it, a parsed request implies an expected name, so
    // the dereference of want_name below is valid.
    ASSERT_EQ(p.has_value(), c.want_name.has_value());
    if (!p) continue;
    EXPECT_EQ(p->name, *c.want_name);
    EXPECT_EQ(p->parameters, c.want_parameters);
  }
}

// Throws instead of using an assertion, because gtest's ASSERT macros need a function that returns
// void.
std::string Frame(const Value& contents) {
  auto frame = net::Message{7, contents, false}.Bytes();
  if (!frame) throw std::runtime_error(frame.error().message());
  return *frame;
}

TEST(ParsedRequestTest, PeeksAtTheNameOfABinaryFrame) {
  const std::string frame = Frame(api::RequestRecord("authenticator.converse", Dict{{"items", Value::Text("x")}}));
  const std::string not_text = Frame(Value::FromDict({{"request", Value::UInt64(1)}}));
  // Holds the same request name as the binary frame, so the empty result expected for it comes
  // from the form of the body alone.
  const std::string xml = testing::FrameOf(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>contents</key><dict>"
      "<key>request</key><string>authenticator.converse</string></dict></dict></plist>");
  struct Case {
    const char* name;
    std::string frame;
    plist::DecodeLimits limits;
    std::optional<std::string> want;
  };
  // The name is 22 characters long, so a budget of 8 bytes cannot hold it while 1024 leaves room
  // for it and the keys on the way. Dropping one byte makes the frame shorter than the size its
  // header declares, which is refused before the body is looked at.
  const Case kCases[] = {
      {"binary", frame, {}, "authenticator.converse"},
      {"within a small budget", frame, {.max_value_bytes = 1024}, "authenticator.converse"},
      {"beyond the budget", frame, {.max_value_bytes = 8}, std::nullopt},
      {"cut short", frame.substr(0, frame.size() - 1), {}, std::nullopt},
      {"a header alone", frame.substr(0, 10), {}, std::nullopt},
      {"a name not text", not_text, {}, std::nullopt},
      {"another form", xml, {}, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PeekRequestName(c.frame, c.limits), c.want);
  }
}

TEST(ParsedRequestTest, ParameterByName) {
  const Dict params{{"variable", Value::Text("store.keys")}};
  const Value* v = Parameter(params, "variable");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, Value::Text("store.keys"));
  EXPECT_EQ(Parameter(params, "value"), nullptr);
  // The temporary dictionary is gone after this statement, which does no harm as the expected
  // result is nullptr and not a pointer into it.
  EXPECT_EQ(Parameter(Dict{}, "variable"), nullptr);
}

}  // namespace
}  // namespace kv::kvdsim
