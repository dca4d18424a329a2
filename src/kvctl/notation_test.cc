/*
 * Checks how a list of arguments becomes requests, through two tables and a few single calls. The
 * first table compares whole request lists, parameters and value types included; the second
 * compares exact error texts, so a change of wording in the parser or in the coercion behind it
 * fails here. The last test passes its own reader, which keeps links from being fetched.
 */
#include "kvctl/notation.h"

#include <gtest/gtest.h>

namespace kv::kvctl {
namespace {

using api::Request;
using plist::Dict;
using plist::Value;

// A name ends at the first "=", so "a=b=c" gives a the text "b=c". A value stays text unless the
// name carries a type after a colon: "enabled=true" gives the text "true", "enabled:boolean=true"
// a Bool. An empty name is allowed, and a repeated request name makes a second request rather than
// joining the first.
TEST(RequestsFromArguments, BuildsRequests) {
  struct {
    std::vector<std::string> arguments;
    std::vector<Request> want;
  } cases[] = {
      {{}, {}},
      {{"build.version", "build.revision"}, {{"build.version", Dict{}}, {"build.revision", Dict{}}}},
      {{"r1", "p=1", "r2", "q=2"},
       {{"r1", Dict{{"p", Value::Text("1")}}}, {"r2", Dict{{"q", Value::Text("2")}}}}},
      {{"x", "a=b=c"}, {{"x", Dict{{"a", Value::Text("b=c")}}}}},
      {{"x", "p=1", "y", "p=2"}, {{"x", Dict{{"p", Value::Text("1")}}}, {"y", Dict{{"p", Value::Text("2")}}}}},
      {{"x", "=1"}, {{"x", Dict{{"", Value::Text("1")}}}}},
      {{"x", "n:integer=7"}, {{"x", Dict{{"n", Value::Int32(7)}}}}},
      {{"x", ":integer=7"}, {{"x", Dict{{"", Value::Int32(7)}}}}},
      {{"x", "p="}, {{"x", Dict{{"p", Value::Text("")}}}}},
      {{"scheduler.setenabled", "enabled=true"}, {{"scheduler.setenabled", Dict{{"enabled", Value::Text("true")}}}}},
      {{"scheduler.setenabled", "enabled:boolean=true"},
       {{"scheduler.setenabled", Dict{{"enabled", Value::Bool(true)}}}}},
      {{"x", "v=(raw:a=b:c)"}, {{"x", Dict{{"v", Value::Text("a=b:c")}}}}},
      // Names are taken as they stand.
      {{"-"}, {{"-", Dict{}}}},
      {{""}, {{"", Dict{}}}},
      {{"-verbose", " Build.Version "}, {{"-verbose", Dict{}}, {" Build.Version ", Dict{}}}},
      {{"x", "x"}, {{"x", Dict{}}, {"x", Dict{}}}},
  };
  for (const auto& c : cases) {
    auto got = requestsFromArguments(c.arguments);
    ASSERT_TRUE(got.has_value()) << ::testing::PrintToString(c.arguments) << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << ::testing::PrintToString(c.arguments);
  }
}

// A duplicate is judged by the name before the colon, within one request: "p=1" and "p:integer=2"
// collide although their types differ. The type is whatever follows the first colon, so "a:b:c=1"
// asks for a type "b:c", and type names are case-sensitive.
TEST(RequestsFromArguments, Failures) {
  // Ends the message for a link with neither scheme nor leading slash, such as "x"; an absolute
  // path gets the matching file link suggested instead.
  const std::string kNeedsScheme =
      "a link needs a scheme: file:///absolute/path for a file, http:// or https:// for the web";
  struct {
    std::vector<std::string> arguments;
    std::string want;
  } cases[] = {
      {{"p=1", "build.version"}, "illegal parameter without request: p=1"},
      {{"a:integer=x"}, "illegal parameter without request: a:integer=x"},
      {{"x", "p=1", "p=2"}, "illegal duplicate parameter: p=2"},
      {{"x", "p=1", "p:integer=2"}, "illegal duplicate parameter: p:integer=2"},
      {{"x", "p:integer=1", "p:integer=2"}, "illegal duplicate parameter: p:integer=2"},
      {{"x", "p:integer=1", "p=2"}, "illegal duplicate parameter: p=2"},
      {{"x", "=1", "=2"}, "illegal duplicate parameter: =2"},
      // The duplicate is found before its source would be read.
      {{"x", "p=1", "p=(text:file:///nonexistent/kv)"}, "illegal duplicate parameter: p=(text:file:///nonexistent/kv)"},
      {{"x", "n:integer=abc"}, "invalid coercion: unable to cast \"abc\" of type string to int"},
      {{"x", "n:integer=08"}, "invalid coercion: unable to cast \"08\" of type string to int"},
      {{"x", "n:number=1"}, "invalid coercion: unsupported coercion number"},
      {{"x", "n:Integer=1"}, "invalid coercion: unsupported coercion Integer"},
      {{"x", "a:b:c=1"}, "invalid coercion: unsupported coercion b:c"},
      {{"x", "d:date=1709285400"}, "invalid coercion: unable to parse date: 1709285400"},
      {{"x", "v=(RAW:x)"}, "invalid parameter: get \"x\": unsupported protocol scheme \"\"; " + kNeedsScheme},
      {{"x", "v=(json:/tmp/a.json)"},
       "invalid parameter: get \"/tmp/a.json\": unsupported protocol scheme \"\"; write the link as file:///tmp/a.json"},
      // The first failure ends the walk: later arguments are not looked at.
      {{"x", "v=(RAW:x)", "n:integer=abc"},
       "invalid parameter: get \"x\": unsupported protocol scheme \"\"; " + kNeedsScheme},
      {{"x", "n:integer=abc", "p=1", "p=2"}, "invalid coercion: unable to cast \"abc\" of type string to int"},
  };
  for (const auto& c : cases) {
    auto got = requestsFromArguments(c.arguments);
    ASSERT_FALSE(got.has_value()) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(got.error().message(), c.want);
  }
  auto missing = requestsFromArguments({"x", "v=(text:file:///nonexistent/kv)"});
  ASSERT_FALSE(missing.has_value());
  // The rest of the message is the system's own reason, which can differ between platforms, so the
  // check covers the start alone; rfind with position 0 matches nowhere else.
  EXPECT_EQ(missing.error().message().rfind("invalid parameter: open /nonexistent/kv: ", 0), 0u)
      << missing.error().message();
}

TEST(RequestsFromArguments, ReadsSourcesWithTheReaderGiven) {
  std::vector<std::string> links;
  // Returns "17" for whichever link it gets, so both sources hold the same bytes: json with
  // integer makes them Int32 17, text leaves the string "17".
  const parameter::LinkReader read = [&](std::string_view link, std::string_view) -> Result<std::string> {
    links.emplace_back(link);
    return std::string("17");
  };
  auto got = requestsFromArguments({"r", "n:integer=(json:file:///nowhere)", "t=(text:http://192.0.2.1/x)"}, read);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].parameters, (Dict{{"n", Value::Int32(17)}, {"t", Value::Text("17")}}));
  // Each link is read once and in argument order, with the kind and parentheses stripped.
  EXPECT_EQ(links, (std::vector<std::string>{"file:///nowhere", "http://192.0.2.1/x"}));
}

}  // namespace
}  // namespace kv::kvctl
