/*
 * Tests the underscore rule alone and then the integer conversion, each from tables of inputs and
 * expected results. The conversion is checked in two halves, text first and the other kinds after
 * it, because only text can fail depending on its contents. Failures are compared by their full
 * message.
 */
#include "api/conv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv::api {
namespace {

using plist::Value;

// The rule alone, over integer and floating-point shapes alike.
TEST(UnderscoresBetweenDigits, Rule) {
  // The rule judges underscores, not numbers, so "abc" passes. "0a_b" fails because letters count
  // as digits only after "0x".
  struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"", true},           {"1_000", true},     {"-1_0", true},      {"0x_1f", true},    {"0b_1", true},
      {"0O_7", true},       {"0xa_b", true},     {"1_0.2_5", true},   {"1e1_0", true},    {"0x1_f.8p1_0", true},
      {"abc", true},        {"_1", false},       {"1_", false},       {"1__0", false},    {"+_1", false},
      {"1_.5", false},      {"1._5", false},     {"1_e5", false},     {"1e_5", false},    {"0_x1", false},
      {"0a_b", false},      {"x_1", false},      {"0x1p_1", false},   {"_", false},
  };
  for (const auto& c : cases) EXPECT_EQ(UnderscoresBetweenDigits(c.text), c.ok) << c.text;
}

TEST(ToIntE, Text) {
  // The leading zero decides the base: "010" is 8, and "0_7" is octal 7.
  struct {
    const char* text;
    std::int32_t want;
  } ok[] = {
      {"0", 0},          {"42", 42},       {"-42", -42},           {"+7", 7},
      {"010", 8},        {"0o17", 15},     {"0O17", 15},           {"0x1F", 31},
      {"0XfF", 255},     {"-0x1f4", -500}, {"0b101", 5},           {"0B11", 3},
      {"1_000", 1000},   {"0x_1f", 31},    {"0_7", 7},             {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
  };
  for (const auto& c : ok) {
    auto got = toIntE(Value::Text(c.text));
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // "08" fails because its zero selects octal. 2147483648 and -2147483649 each lie one step
  // outside the range.
  const char* bad[] = {"",   "08",  "1.0", " 1",   "1 ",         "_1",          "1_",   "1__0", "0x",
                       "abc", "+",  "-",   "0b2",  "2147483648", "-2147483649", "0x_", "1e3", "99999999999999999999"};
  for (const char* text : bad) {
    auto got = toIntE(Value::Text(text));
    ASSERT_FALSE(got.has_value()) << text;
    // The parser's reason, such as a value out of range, does not appear in this message.
    EXPECT_EQ(got.error().message(),
              std::string("unable to cast ") + plist::Quote(text) + " of type string to int");
  }
}

TEST(ToIntE, OtherKinds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Wide numbers wrap where text would fail: 2.5e9 becomes 2500000000 - 2^32 = -1794967296. 1e19
  // is beyond 2^63 and gives 0 instead.
  struct {
    Value value;
    std::int32_t want;
  } cases[] = {
      {Value(), 0},
      {Value::Bool(true), 1},
      {Value::Bool(false), 0},
      {Value::UInt64(0), 0},
      {Value::UInt64(0x1'0000'0005ULL), 5},
      {Value::UInt64(0xFFFF'FFFFULL), -1},
      {Value::Int64(-500), -500},
      {Value::Int32(-7), -7},
      {Value::Real64(-401.9), -401},
      {Value::Real64(2.5e9), static_cast<std::int32_t>(static_cast<std::uint32_t>(2500000000ULL))},
      {Value::Real64(nan), 0},
      {Value::Real64(1e19), 0},
      {Value::Real32(3.9f), 3},
  };
  for (const auto& c : cases) {
    auto got = toIntE(c.value);
    ASSERT_TRUE(got.has_value()) << plist::Literal(c.value);
    EXPECT_EQ(*got, c.want) << plist::Literal(c.value);
  }
  // Containers, data and dates reach the default branch, even when empty.
  for (const Value& v : {Value::FromArray({}), Value::FromDict({}), Value::FromData({1}),
                         Value::FromDate({0, 0, plist::Zone::UTC()})}) {
    auto got = toIntE(v);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "unable to cast " + plist::Literal(v) + " of type " + plist::KindName(v) + " to int");
  }
}

}  // namespace
}  // namespace kv::api
