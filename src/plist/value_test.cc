#include "plist/value.h"

#include <gtest/gtest.h>

namespace kv::plist {
namespace {

TEST(Value, KindsAndAccess) {
  EXPECT_TRUE(Value().IsAbsent());
  EXPECT_EQ(Value::Integer(-5).kind(), Kind::kInt64);
  EXPECT_EQ(Value::Integer(5).kind(), Kind::kUInt64);
  Value d = Value::FromDict({{"b", Value::Bool(true)}, {"a", Value::Text("x")}});
  ASSERT_NE(d.If<Dict>(), nullptr);
  EXPECT_EQ(d.If<Dict>()->begin()->first, "a");
  EXPECT_EQ(d.If<std::string>(), nullptr);
}

TEST(Value, KeysKeepByteOrder) {
  Dict d{{"\xC3\xA9", Value()}, {"Z", Value()}, {"a", Value()}};
  std::vector<std::string> keys;
  for (const auto& [k, v] : d) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Z", "a", "\xC3\xA9"}));
}

TEST(Value, Notations) {
  struct {
    Value value;
    std::string kind, literal, plain;
  } cases[] = {
      {Value::Text("a\"b"), "string", R"("a\"b")", "a\"b"},
      {Value::UInt64(7), "uint64", "uint64(7)", "7"},
      {Value::Int64(-500), "int64", "int64(-500)", "-500"},
      {Value::Int32(3), "int32", "int32(3)", "3"},
      {Value::Real64(0.5), "float64", "float64(0.5)", "0.5"},
      {Value::Real32(0.1f), "float32", "float32(0.1)", "0.1"},
      {Value::Bool(true), "bool", "true", "true"},
      {Value::FromData({1, 255}), "data", "[]byte{0x01, 0xff}", "[1 255]"},
      {Value::FromArray({Value::Text("a"), Value::UInt64(1)}), "array", R"([]any{"a", uint64(1)})", "[a 1]"},
      {Value::FromDict({{"k", Value::Bool(false)}}), "dictionary", R"(map[string]any{"k":false})",
       "map[k:false]"},
      {Value(), "<nil>", "<nil>", "<nil>"},
      {Value::FromDate({0, 0, Zone::UTC()}), "date", R"(date("1970-01-01T00:00:00Z"))",
       "1970-01-01 00:00:00 +0000 UTC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KindName(c.value), c.kind);
    EXPECT_EQ(Literal(c.value), c.literal);
    EXPECT_EQ(Plain(c.value), c.plain);
  }
}

TEST(Value, QuoteEscapes) {
  EXPECT_EQ(Quote("plain"), "\"plain\"");
  EXPECT_EQ(Quote("tab\there\nnl\\"), R"("tab\there\nnl\\")");
  EXPECT_EQ(Quote(std::string("\x01\xff", 2)), R"("\x01\xff")");
  EXPECT_EQ(Quote("\xC3\xA9"), "\"\xC3\xA9\"");
  EXPECT_EQ(QuoteValue(Value::Text("x")), "\"x\"");
  EXPECT_EQ(QuoteValue(Value::UInt64(1)), "uint64(1)");
}

TEST(Value, ShortestReal) {
  EXPECT_EQ(ShortestReal(0.1), "0.1");
  EXPECT_EQ(ShortestReal(1e21), "1e+21");
  EXPECT_EQ(ShortestReal(0.1f), "0.1");
  EXPECT_EQ(ShortestReal(-std::numeric_limits<double>::infinity()), "-Inf");
}

}  // namespace
}  // namespace kv::plist
