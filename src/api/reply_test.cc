/*
 * Compares built replies with dictionaries written out by hand, then passes them through the
 * decoder to show that both sides agree on the form.
 */
#include "api/reply.h"

#include <gtest/gtest.h>

#include "api/response.h"

namespace kv::api {
namespace {

using plist::Dict;
using plist::Value;

TEST(Reply, Contents) {
  struct {
    const char* name;
    Value contents;
    // The expected statuses are spelled as numbers, so a changed constant shows up here as well as
    // a changed layout.
    Value want;
  } cases[] = {
      {"failure with a reason", StatusReply(UnknownObject, "nothing.at.all"),
       Value::FromDict({{"status", Value::Int64(-402)},
                        {"detail", Value::FromDict({{"reason", Value::Text("nothing.at.all")}})}})},
      {"failure without a reason", StatusReply(BadlyFormedRequest), Value::FromDict({{"status", Value::Int64(-401)}})},
      {"success", SuccessReply(Value::Text("5.10")),
       Value::FromDict({{"status", Value::UInt64(0)}, {"response", Value::Text("5.10")}})},
      {"done", DoneReply(), Value::FromDict({{"status", Value::UInt64(0)}})},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.contents, k.want);
  }
}

TEST(Reply, DecodesAsItWasBuilt) {
  // Building and decoding in one test catches a key renamed on one side only.
  auto failure = NewResponse(StatusReply(MissingParameter, "key"));
  ASSERT_TRUE(failure) << failure.error().message();
  EXPECT_EQ(failure->status, MissingParameter);
  EXPECT_EQ(failure->detail, (Dict{{"reason", Value::Text("key")}}));
  // A failure has no response and a success no detail; the decoder must leave the missing part
  // unset.
  EXPECT_FALSE(failure->response);

  auto success = NewResponse(SuccessReply(Value::Bool(true)));
  ASSERT_TRUE(success) << success.error().message();
  EXPECT_EQ(success->status, Success);
  EXPECT_EQ(success->response, Value::Bool(true));
  EXPECT_FALSE(success->detail);
}

}  // namespace
}  // namespace kv::api
