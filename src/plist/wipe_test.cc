/*
 * Checks that wiping reaches texts and data nested in arrays and dictionaries, clears the memory
 * as well as the length, and leaves other kinds as they were.
 */
#include "plist/wipe.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kv::plist::Array;
using kv::plist::Dict;
using kv::plist::Value;

TEST(WipeTest, EveryTextAndDataAtAnyDepth) {
  const std::string password = "a password long enough to live on the heap";
  Value v = Value::FromDict({
      {"items", Value::FromArray({Value::FromDict({{"message", Value::Text(password)}}), Value::Text("pin")})},
      {"blob", Value::FromData({1, 2, 3})},
      {"count", Value::UInt64(7)},
  });
  // A reference into the tree, which stays valid because WipeTexts changes strings in place and
  // replaces no container.
  const std::string& deep =
      *v.If<Dict>()->at("items").If<Array>()->at(0).If<Dict>()->at("message").If<std::string>();
  const char* buffer = deep.data();
  // Taken before the wipe, so that the check below covers the whole buffer and not the emptied
  // text's size of zero.
  const std::size_t capacity = deep.capacity();

  kv::plist::WipeTexts(v);

  // Same shape, keys kept, texts and data empty, other kinds untouched.
  const Value expected = Value::FromDict({
      {"items", Value::FromArray({Value::FromDict({{"message", Value::Text("")}}), Value::Text("")})},
      {"blob", Value::FromData({})},
      {"count", Value::UInt64(7)},
  });
  EXPECT_EQ(v, expected);
  // The text's own buffer, still held by the emptied text, holds no byte of it.
  EXPECT_EQ(deep.data(), buffer);
  for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(buffer[i], '\0') << i;
}

TEST(WipeTest, ScalarsAndAbsentAreLeftAlone) {
  // Copied by value: an initializer list's elements are const, and WipeTexts needs one it can
  // change.
  for (Value v : {Value(), Value::Bool(true), Value::Int32(-3), Value::Real64(0.5)}) {
    const Value before = v;
    kv::plist::WipeTexts(v);
    EXPECT_EQ(v, before);
  }
  Value text = Value::Text("x");
  kv::plist::WipeTexts(text);
  EXPECT_EQ(text, Value::Text(""));
}

}  // namespace
