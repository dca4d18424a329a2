/*
 * Covers the record form of requests in both directions: what is written, what is read back, which
 * shapes are refused and with what message. The last test runs the copying and the moving reader
 * on the same values and expects equal results from them.
 */
#include "api/request.h"

#include <gtest/gtest.h>

namespace kv::api {
namespace {

using plist::Dict;
using plist::Value;

TEST(Request, SerialisesParametersOnlyWhenThereAreSome) {
  // An empty dictionary and an absent one give the same record.
  EXPECT_EQ(ToValue(Request{"build.version", Dict{}}), Value::FromDict({{"request", Value::Text("build.version")}}));
  EXPECT_EQ(ToValue(Request{"build.version", std::nullopt}),
            Value::FromDict({{"request", Value::Text("build.version")}}));
  Dict p{{"enabled", Value::Bool(true)}};
  EXPECT_EQ(ToValue(Request{"scheduler.setenabled", p}),
            Value::FromDict({{"request", Value::Text("scheduler.setenabled")}, {"parameters", Value::FromDict(p)}}));
}

TEST(Request, ReadsRecordLists) {
  Dict p{{"n", Value::UInt64(1)}};
  // The first record carries an unknown key, which is ignored. The second is empty and reads as an
  // empty name without parameters.
  auto list = RequestsFromValue(Value::FromArray({
      Value::FromDict({{"request", Value::Text("a")}, {"parameters", Value::FromDict(p)}, {"x", Value()}}),
      Value::FromDict({}),
  }));
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (Request{"a", p}));
  EXPECT_EQ((*list)[1], (Request{"", std::nullopt}));
  // Round trip through the record form.
  EXPECT_EQ(RequestsFromValue(ToValue(*list)), list);
}

TEST(Request, RejectsOtherShapes) {
  // Whole messages are compared, so the record's index and the names of the kinds are fixed by
  // this test too.
  const char* root = "type mismatch: the request list must be an array, not dictionary";
  EXPECT_EQ(RequestsFromValue(Value::FromDict({})).error().message(), root);
  EXPECT_EQ(RequestsFromValue(Value::FromArray({Value::Text("a")})).error().message(),
            "type mismatch: request record 0 must be a dictionary, not string");
  EXPECT_EQ(RequestsFromValue(Value::FromArray({Value::FromDict({{"request", Value::UInt64(1)}})})).error().message(),
            "type mismatch: request record 0 \"request\" must be text, not uint64");
  EXPECT_EQ(
      RequestsFromValue(Value::FromArray({Value::FromDict({{"parameters", Value::FromArray({})}})})).error().message(),
      "type mismatch: request record 0 \"parameters\" must be a dictionary, not array");
}

TEST(Request, TheMovingReaderAgreesWithTheCopyingOne) {
  // The long name keeps the string's text on the heap, where a move takes the buffer instead of
  // copying characters.
  const Value good = Value::FromArray({
      Value::FromDict({{"request", Value::Text("a long request name past any short-text buffer")},
                       {"parameters", Value::FromDict({{"n", Value::FromArray({Value::UInt64(1)})}})}}),
      Value::FromDict({{"request", Value::Text("b")}}),
  });
  // Record 0 is valid, so the failure comes at index 1, after one record has already been read.
  const Value bad = Value::FromArray({Value::FromDict({}), Value::FromDict({{"parameters", Value::Bool(true)}})});
  for (const Value& v : {good, bad}) {
    const Value before = v;
    auto copied = RequestsFromValue(v);
    EXPECT_EQ(v, before);  // the copying reader leaves the value as it was
    // The moving reader gets its own copy, since it may leave its argument in any valid state.
    Value taken = v;
    auto moved = RequestsFromValue(std::move(taken));
    EXPECT_EQ(moved.has_value(), copied.has_value());
    if (copied) {
      EXPECT_EQ(*moved, *copied);
    } else {
      EXPECT_EQ(moved.error().message(), copied.error().message());
    }
  }
}

}  // namespace
}  // namespace kv::api
