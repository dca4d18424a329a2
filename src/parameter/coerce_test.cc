/*
 * Checks the conversions with tables of inputs and expected results, first each converter alone,
 * then CoerceTo and CoerceForKey on top of them. Refusals are tested apart from successes and
 * compare the complete error message. The expected text mostly comes from the local CastError
 * helper, while a few messages are spelled out in full to pin the wording itself. Tests that turn
 * integers into dates install a fake local zone first, since their results depend on it.
 */
#include "parameter/coerce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testing/fake_local_zone.h"

namespace kv::parameter {
namespace {

using kv::testing::EasternZone;
using kv::testing::ScopedLocalZone;
using plist::Value;

// Expected values for the real conversions. NaN serves only as an input, because it compares
// unequal even to itself.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fixing the zone to UTC keeps the text form of these dates independent of the local zone.
Value UTCDate(int64_t seconds, int32_t nanos = 0) { return Value::FromDate({seconds, nanos, plist::Zone::UTC()}); }

// Values of every kind, for the "cannot convert" rows.
const Value kDate = UTCDate(1709285400);
// Data is refused as a real, boolean or date but accepted as text, so the ToText refusals leave it
// out and use only arrays and dictionaries.
const Value kData = Value::FromData({'a', 'b'});
const Value kArray = Value::FromArray({Value::Text("a")});
const Value kDict = Value::FromDict({{"k", Value::Bool(true)}});

// Builds the message from the same plist helpers as the converter does, so a change in Literal or
// KindName would alter both sides alike. The messages written out in the tests are what would
// catch such a change.
std::string CastError(const Value& v, const char* to) {
  return "unable to cast " + plist::Literal(v) + " of type " + plist::KindName(v) + " to " + to;
}

// The largest unsigned value, 2^64 - 1, has no exact double and rounds up to 2^64.
// 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even one below. In
// text, a leading zero does not mean octal ("08" is 8), and "-0x1p4" is hexadecimal 1 times 2^4,
// negated.
TEST(ToReal, Converts) {
  struct {
    Value value;
    double want;
  } cases[] = {
      {Value::Real64(0.5), 0.5},
      {Value::Real32(0.1f), static_cast<double>(0.1f)},
      {Value::UInt64(std::numeric_limits<std::uint64_t>::max()), 18446744073709551616.0},
      {Value::UInt64(9007199254740993ULL), 9007199254740992.0},  // nearest real
      {Value::Int64(-5), -5},
      {Value::Int32(7), 7},
      {Value::Bool(true), 1},
      {Value::Bool(false), 0},
      {Value::Text("08"), 8},
      {Value::Text("02"), 2},
      {Value::Text("1_000"), 1000},
      {Value::Text("-0x1p4"), -16},
      {Value::Text("1e21"), 1e21},
      {Value::Text("-Inf"), -kInf},
  };
  for (const auto& c : cases) {
    auto got = ToReal(c.value);
    // Must be an ASSERT: it leaves the test on failure, before the next line dereferences a result
    // that holds no value.
    ASSERT_TRUE(got.has_value()) << plist::Literal(c.value);
    EXPECT_EQ(*got, c.want) << plist::Literal(c.value);
  }
  // NaN stands outside the table because EXPECT_EQ on it would fail even for a correct result.
  auto nan = ToReal(Value::Text("nan"));
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

// Among the texts, " 1" shows that spaces are not trimmed, and "1e400" that a number too large for
// a double is an error and does not become infinity. An absent value is refused here, although
// ToBool and ToText accept it.
TEST(ToReal, Refuses) {
  for (const Value& v : {Value(), kDate, kData, kArray, kDict, Value::Text("abc"), Value::Text(" 1"),
                         Value::Text("1e400"), Value::Text("")}) {
    auto got = ToReal(v);
    ASSERT_FALSE(got.has_value()) << plist::Literal(v);
    EXPECT_EQ(got.error().message(), CastError(v, "float64"));
  }
  // Spelled out to pin how an absent value appears: "<nil>" both as the literal and as the type.
  EXPECT_EQ(ToReal(Value()).error().message(), "unable to cast <nil> of type <nil> to float64");
  EXPECT_EQ(ToReal(Value::Text("abc")).error().message(), "unable to cast \"abc\" of type string to float64");
}

// Covers the twelve accepted spellings one by one, as ToBool compares against a fixed list, plus
// an absent value, which counts as false.
TEST(ToBool, Converts) {
  struct {
    Value value;
    bool want;
  } cases[] = {
      {Value::Bool(true), true},   {Value::Bool(false), false}, {Value(), false},
      {Value::Text("1"), true},    {Value::Text("t"), true},    {Value::Text("T"), true},
      {Value::Text("TRUE"), true}, {Value::Text("true"), true}, {Value::Text("True"), true},
      {Value::Text("0"), false},   {Value::Text("f"), false},   {Value::Text("F"), false},
      {Value::Text("FALSE"), false}, {Value::Text("false"), false}, {Value::Text("False"), false},
  };
  for (const auto& c : cases) {
    auto got = ToBool(c.value);
    ASSERT_TRUE(got.has_value()) << plist::Literal(c.value);
    EXPECT_EQ(*got, c.want) << plist::Literal(c.value);
  }
}

// "tRUE" shows that case is not simply ignored, since only the listed spellings match. Empty text
// is refused even though an absent value converts to false.
TEST(ToBool, Refuses) {
  for (const char* text : {"yes", "tRUE", "", " true", "2"}) {
    auto got = ToBool(Value::Text(text));
    ASSERT_FALSE(got.has_value()) << text;
    // The list of words is written out here and not taken from kBooleanWords, so an edit to that
    // constant fails this test.
    EXPECT_EQ(got.error().message(), "parsing " + plist::Quote(text) +
                                         ": invalid syntax; a boolean is written 1, t, T, TRUE, true or True, "
                                         "or 0, f, F, FALSE, false or False");
  }
  // Numbers read from sources are not booleans, not even 1 and 0.
  for (const Value& v : {Value::UInt64(1), Value::Int64(-1), Value::Int32(0), Value::Real64(1), Value::Real32(0),
                         kDate, kData, kArray, kDict}) {
    auto got = ToBool(v);
    ASSERT_FALSE(got.has_value()) << plist::Literal(v);
    EXPECT_EQ(got.error().message(), CastError(v, "bool"));
  }
  EXPECT_EQ(ToBool(Value::UInt64(1)).error().message(), "unable to cast uint64(1) of type uint64 to bool");
}

// The reals exercise each way Plain places the decimal point. For 5e-324 point is -323, so 323
// zeros come before the 5; the largest double has 17 digits and point 309, so 292 zeros follow.
// 1e23 has no exact double, yet its shortest digits are just "1". The data row ends in 0xff, which
// is not valid UTF-8 and must pass through unchanged.
TEST(ToText, Converts) {
  struct {
    Value value;
    std::string want;
  } cases[] = {
      {Value::Text("abc"), "abc"},
      {Value(), ""},
      {Value::Bool(true), "true"},
      {Value::Bool(false), "false"},
      {Value::UInt64(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Value::Int64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value::Int32(-7), "-7"},
      {Value::Real64(0.1), "0.1"},
      {Value::Real64(42), "42"},
      {Value::Real64(1e21), "1000000000000000000000"},
      {Value::Real64(1.5e-7), "0.00000015"},
      {Value::Real64(-123456789.125), "-123456789.125"},
      {Value::Real64(1e23), "100000000000000000000000"},
      {Value::Real64(1e100), "1" + std::string(100, '0')},
      {Value::Real64(5e-324), "0." + std::string(323, '0') + "5"},
      {Value::Real64(std::numeric_limits<double>::max()), "17976931348623157" + std::string(292, '0')},
      {Value::Real64(-0.0), "-0"},
      {Value::Real64(kNaN), "NaN"},
      {Value::Real64(kInf), "+Inf"},
      {Value::Real64(-kInf), "-Inf"},
      {Value::Real32(0.1f), "0.1"},
      {Value::Real32(16777216.0f), "16777216"},
      {Value::Real32(1e10f), "10000000000"},
      {Value::Real32(3.4028235e38f), "340282350000000000000000000000000000000"},
      {Value::FromData({'h', 'i', 0xff}), "hi\xff"},
      {UTCDate(1709285400), "2024-03-01 09:30:00 +0000 UTC"},
      {UTCDate(1709285400, 250000000), "2024-03-01 09:30:00.25 +0000 UTC"},
      {Value::FromDate({1709285400, 0, plist::Zone::Fixed("CET", 3600)}), "2024-03-01 10:30:00 +0100 CET"},
  };
  for (const auto& c : cases) {
    auto got = ToText(c.value);
    ASSERT_TRUE(got.has_value()) << plist::Literal(c.value);
    EXPECT_EQ(*got, c.want) << plist::Literal(c.value);
  }
}

// Empty arrays and dictionaries are refused like full ones; they are not treated as absent, which
// would give empty text.
TEST(ToText, Refuses) {
  for (const Value& v : {kArray, kDict, Value::FromArray({}), Value::FromDict({})}) {
    auto got = ToText(v);
    ASSERT_FALSE(got.has_value()) << plist::Literal(v);
    EXPECT_EQ(got.error().message(), CastError(v, "string"));
  }
}

TEST(ToDate, Converts) {
  const auto eastern = EasternZone();
  // Has to stand before the conversions, because ToDate attaches the local zone while converting.
  // Without it the expected texts would depend on the machine's setting.
  ScopedLocalZone zone(eastern);
  // 1709285400 is 09:30 UTC, shown five hours earlier as 04:30 EST. The July row is also 09:30 UTC
  // but shows as 05:30 EDT, so the offset must follow the date. Text that names no zone is read as
  // UTC and not shifted, and a time alone falls on January 1 of year 0.
  struct {
    Value value;
    const char* want;  // text form
  } cases[] = {
      {UTCDate(1709285400), "2024-03-01 09:30:00 +0000 UTC"},
      // Integers count seconds since 1970 and show in the local zone.
      {Value::UInt64(1709285400), "2024-03-01 04:30:00 -0500 EST"},
      {Value::Int64(-1), "1969-12-31 18:59:59 -0500 EST"},
      {Value::Int32(0), "1969-12-31 19:00:00 -0500 EST"},
      {Value::UInt64(1719826200), "2024-07-01 05:30:00 -0400 EDT"},
      {Value::Text("2024-03-01"), "2024-03-01 00:00:00 +0000 UTC"},
      {Value::Text("9:30PM"), "0000-01-01 21:30:00 +0000 UTC"},
  };
  for (const auto& c : cases) {
    auto got = ToDate(c.value);
    ASSERT_TRUE(got.has_value()) << plist::Literal(c.value);
    EXPECT_EQ(plist::FormatDateText(*got), c.want) << plist::Literal(c.value);
  }
  // The local zone changes only how the date is shown: formatted in UTC, the instant is still
  // 09:30.
  auto from_plist = ToDate(Value::UInt64(1709285400));
  ASSERT_TRUE(from_plist.has_value());
  EXPECT_EQ(plist::FormatISO8601UTC(*from_plist), "2024-03-01T09:30:00Z");
  EXPECT_EQ(from_plist->zone, plist::Zone::Local());
}

// Reals are refused although integers are accepted, so a number that arrives as a real cannot
// become a date, even when it is whole.
TEST(ToDate, Refuses) {
  for (const Value& v : {Value(), Value::Real64(42), Value::Real32(1), Value::Bool(true), kData, kArray, kDict}) {
    auto got = ToDate(v);
    ASSERT_FALSE(got.has_value()) << plist::Literal(v);
    EXPECT_EQ(got.error().message(), CastError(v, "Time"));
  }
  // Text is never read as a count of seconds.
  EXPECT_EQ(ToDate(Value::Text("1709285400")).error().message(), "unable to parse date: 1709285400");
}

// Shows each type name reaching its converter and the result coming back as the matching kind of
// Value. Text for "integer" may carry a leading zero, underscores or a 0x prefix, and an absent
// value gives 0. The date "2024-03-01" stays midnight UTC even though the local zone is Eastern.
TEST(CoerceTo, EachType) {
  const auto eastern = EasternZone();
  ScopedLocalZone zone(eastern);
  const Value json42 = Value::Real64(42);  // what a JSON source gives for 42
  struct {
    const char* type;
    Value value;
    Value want;
  } cases[] = {
      {"integer", Value::Text("7"), Value::Int32(7)},
      {"integer", Value::Text("02"), Value::Int32(2)},
      {"integer", Value::Text("1_000"), Value::Int32(1000)},
      {"integer", Value::Text("0x10"), Value::Int32(16)},
      {"integer", json42, Value::Int32(42)},
      {"integer", Value(), Value::Int32(0)},
      {"real", Value::Text("08"), Value::Real64(8)},
      {"real", Value::Text("1_000"), Value::Real64(1000)},
      {"real", Value::Real32(0.5f), Value::Real64(0.5)},
      {"real", Value::UInt64(3), Value::Real64(3)},
      {"string", json42, Value::Text("42")},
      {"string", Value::Real64(0.1), Value::Text("0.1")},
      {"string", Value::Real64(1e21), Value::Text("1000000000000000000000")},
      {"string", Value::UInt64(1), Value::Text("1")},
      {"boolean", Value::Text("true"), Value::Bool(true)},
      {"boolean", Value::Text("1"), Value::Bool(true)},
      {"boolean", Value(), Value::Bool(false)},
      {"date", Value::Text("2024-03-01"), UTCDate(1709251200)},
      {"date", Value::Text("9:30PM"), Value::FromDate(plist::DateFromFields(0, 1, 1, 21, 30, 0, 0, plist::Zone::UTC()))},
      {"date", Value::UInt64(1709285400), Value::FromDate({1709285400, 0, plist::Zone::Local()})},
  };
  for (const auto& c : cases) {
    auto got = CoerceTo(c.type, c.value);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(got.has_value()) << c.type << " " << plist::Literal(c.value) << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.type << " " << plist::Literal(c.value);
  }
}

// "08" fails as an integer although "real" reads it as 8, so the two number types do not accept
// the same texts. Cast errors name "int", "bool", "Time" and "float64", not the requested type.
// Type names match exactly, so "Integer" is unknown, and an empty type leaves the message ending
// in a space.
TEST(CoerceTo, Failures) {
  struct {
    const char* type;
    Value value;
    std::string want;
  } cases[] = {
      {"integer", Value::Text("08"), "unable to cast \"08\" of type string to int"},
      {"integer", Value::Text("abc"), "unable to cast \"abc\" of type string to int"},
      {"integer", kArray, CastError(kArray, "int")},
      {"boolean", Value::Real64(42), "unable to cast float64(42) of type float64 to bool"},
      {"boolean", Value::UInt64(1), "unable to cast uint64(1) of type uint64 to bool"},
      {"date", Value::Real64(42), "unable to cast float64(42) of type float64 to Time"},
      {"date", Value::Text("1709285400"), "unable to parse date: 1709285400"},
      {"real", Value::Text("x"), "unable to cast \"x\" of type string to float64"},
      {"string", kDict, CastError(kDict, "string")},
      {"Integer", Value::Text("1"), "unsupported coercion Integer"},
      {"number", Value::Text("1"), "unsupported coercion number"},
      {"", Value::Text("1"), "unsupported coercion "},
      {"b:c", Value::Text("1"), "unsupported coercion b:c"},
  };
  for (const auto& c : cases) {
    auto got = CoerceTo(c.type, c.value);
    ASSERT_FALSE(got.has_value()) << c.type << " " << plist::Literal(c.value);
    EXPECT_EQ(got.error().message(), c.want);
  }
}

// A name without a colon leaves its value alone, so "enabled" keeps the text "true" and even an
// array passes through. The part before the colon may be empty: ":integer" still converts and
// returns an empty name.
TEST(CoerceForKey, SplitsTheTypeOff) {
  struct {
    const char* name;
    Value value;
    const char* want_name;
    Value want;
  } cases[] = {
      {"enabled", Value::Text("true"), "enabled", Value::Text("true")},
      {"enabled:boolean", Value::Text("true"), "enabled", Value::Bool(true)},
      {"n:integer", Value::Text("7"), "n", Value::Int32(7)},
      {":integer", Value::Text("7"), "", Value::Int32(7)},
      {"", Value::Text("x"), "", Value::Text("x")},
      {"events", kArray, "events", kArray},
  };
  for (const auto& c : cases) {
    auto got = CoerceForKey(c.name, c.value);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->first, c.want_name);
    EXPECT_EQ(got->second, c.want) << c.name;
  }
  // The split is at the first colon, so the rest, "b:c", is taken whole as the type and refused.
  auto bad = CoerceForKey("a:b:c", Value::Text("1"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "unsupported coercion b:c");
  // The conversion's message comes through as it is, without the key's name added; a caller that
  // wants the key shown has to add it.
  bad = CoerceForKey("n:integer", Value::Text("abc"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "unable to cast \"abc\" of type string to int");
}

}  // namespace
}  // namespace kv::parameter
