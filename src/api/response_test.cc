/*
 * Checks the decoding of replies and the text of status codes, mostly through tables of cases run
 * in a loop. The decoding tests build a dictionary in memory and pass it to NewResponse, then
 * compare either the fields of the result or the exact error message.
 */
#include "api/response.h"

#include <gtest/gtest.h>

namespace kv::api {
namespace {

using plist::Dict;
using plist::Value;

// The last four codes have no name. Two of them sit right beside named ones, -999 by -1000 and
// -406 by -405, so matching by range would fail here.
TEST(Status, TextForms) {
  struct {
    std::int32_t code;
    const char* text;
  } cases[] = {
      {0, "Success"},
      {-1000, "Invalid Response"},
      {-502, "Read Denied"},
      {-501, "Write Denied"},
      {-500, "Authentication Required"},
      {-405, "Invalid Parameter"},
      {-404, "Missing Parameter"},
      {-403, "Unknown Element"},
      {-402, "Unknown Object"},
      {-401, "Badly Formed Request"},
      {-400, "Request Failed"},
      {7, "Unknown"},
      {-1, "Unknown"},
      {-999, "Unknown"},
      {-406, "Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(Status{c.code}.String(), c.text) << c.code;
}

TEST(NewResponse, Decodes) {
  // Each status is of another kind, yet all convert: "-0x1f4" is -(256 + 240 + 4) = -500, true is
  // 1, -401.9 loses its fraction to give -401, and a null value gives 0.
  struct {
    Dict contents;
    Status status;
  } cases[] = {
      {{{"status", Value::Int64(-500)}}, AuthenticationRequired},
      {{{"status", Value::UInt64(0)}}, Success},
      {{{"status", Value::Text("-0x1f4")}}, AuthenticationRequired},
      {{{"status", Value::Bool(true)}}, Status{1}},
      {{{"status", Value::Real64(-401.9)}}, BadlyFormedRequest},
      {{{"status", Value()}}, Success},
  };
  for (const auto& c : cases) {
    auto r = NewResponse(Value::FromDict(c.contents));
    // The checks below dereference r, so a failed decode has to end the test here.
    ASSERT_TRUE(r.has_value()) << plist::Literal(Value::FromDict(c.contents));
    // On a mismatch the codes print as text, so two different unnamed codes would both show as
    // "Unknown".
    EXPECT_EQ(r->status, c.status);
    EXPECT_FALSE(r->response.has_value());
    EXPECT_FALSE(r->detail.has_value());
  }
  // True becomes 1, a code without a name; a Boolean status does not mean success.
  EXPECT_EQ(NewResponse(Value::FromDict({{"status", Value::Bool(true)}}))->status.String(), "Unknown");
}

TEST(NewResponse, KeepsResponseAndDetail) {
  Dict detail{{"why", Value::Text("because")}};
  // The extra "other" key shows that unknown entries are ignored rather than refused.
  auto r = NewResponse(Value::FromDict({{"status", Value::UInt64(0)},
                                        {"response", Value::FromArray({Value::Text("x")})},
                                        {"detail", Value::FromDict(detail)},
                                        {"other", Value::Bool(true)}}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->response, Value::FromArray({Value::Text("x")}));
  EXPECT_EQ(r->detail, detail);
  // An absent value is still a response entry.
  auto null = NewResponse(Value::FromDict({{"status", Value::UInt64(0)}, {"response", Value()}}));
  ASSERT_TRUE(null->response.has_value());
}

TEST(NewResponse, Errors) {
  const Value array = Value::FromArray({Value::UInt64(1)});
  // The detail here is also of the wrong kind, so the expected message proves that a missing
  // status is reported before a bad detail.
  const Value no_status = Value::FromDict({{"response", Value::Text("x")}, {"detail", Value::FromArray({})}});
  struct {
    Value contents;
    std::string error;
  } cases[] = {
      {Value::Text("hello"), "unexpected type at root: \"hello\""},
      {array, "unexpected type at root: " + plist::Literal(array)},
      {Value::UInt64(3), "unexpected type at root: uint64(3)"},
      {no_status, "missing required status: " + plist::Literal(no_status)},
      {Value::FromDict({{"status", Value::Text("abc")}}),
       "unexpected type for status 'string': unable to cast \"abc\" of type string to int"},
      {Value::FromDict({{"status", Value::FromArray({})}}),
       "unexpected type for status 'array': unable to cast []any{} of type array to int"},
      {Value::FromDict({{"status", Value::UInt64(0)}, {"detail", Value::FromArray({})}}),
       "unexpected type for detail: array"},
  };
  for (const auto& c : cases) {
    auto r = NewResponse(c.contents);
    ASSERT_FALSE(r.has_value()) << c.error;
    // Whole messages are compared, so a change of wording in NewResponse or in the conversion's
    // error must be made here too.
    EXPECT_EQ(r.error().message(), c.error);
  }
}

}  // namespace
}  // namespace kv::api
