/*
 * Checks EncodeJSON by comparing whole output strings, so a change in spacing, member order,
 * escaping or number form shows up as a failed comparison. The success tests send a value through
 * Encode, which reports an encoding error and hands the text back. The failure tests call
 * EncodeJSON directly, because they need the error message. Limits are probed from both sides: the
 * last accepted year or depth is tested beside the first rejected one.
 */
#include "plist/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv::plist {
namespace {

// A failed encoding is recorded without stopping the test, and the empty string returned then
// fails the caller's comparison as well. It can't pass for a real result here, since even empty
// text encodes as two quote characters.
std::string Encode(const Value& v) {
  auto r = EncodeJSON(v);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : "";
}

// The members are given with version first and must come out with revision first, since r sorts
// before v in byte order. The text 5.10 keeps its quotes and its last zero, which a number would
// lose.
TEST(JSONWriter, TwoResultsAndOne) {
  Value results = Value::FromDict({{"build.version", Value::Text("5.10")}, {"build.revision", Value::UInt64(7)}});
  EXPECT_EQ(Encode(results), "{\n\t\"build.revision\": 7,\n\t\"build.version\": \"5.10\"\n}");
  EXPECT_EQ(Encode(Value::Text("5.10")), "\"5.10\"");
}

TEST(JSONWriter, Layout) {
  EXPECT_EQ(Encode(Value::FromDict({})), "{}");
  EXPECT_EQ(Encode(Value::FromArray({})), "[]");
  // The names are given as z, B, a. Byte order puts B (0x42) before a (0x61), and the two-byte
  // name starting with 0xC3 after k (0x6B). An absent value still gets its line, as null, and
  // empty containers stay on one line at depth two.
  Value v = Value::FromDict({
      {"z", Value::FromArray({Value::UInt64(1), Value::FromArray({}), Value::FromDict({}),
                              Value::FromArray({Value::Bool(true)})})},
      {"B", Value()},
      {"a", Value::FromDict({{"k", Value::Bool(false)}, {"\xC3\xA9", Value::Text("")}})},
  });
  EXPECT_EQ(Encode(v),
            "{\n"
            "\t\"B\": null,\n"
            "\t\"a\": {\n"
            "\t\t\"k\": false,\n"
            "\t\t\"\xC3\xA9\": \"\"\n"
            "\t},\n"
            "\t\"z\": [\n"
            "\t\t1,\n"
            "\t\t[],\n"
            "\t\t{},\n"
            "\t\t[\n"
            "\t\t\ttrue\n"
            "\t\t]\n"
            "\t]\n"
            "}");
}

TEST(JSONWriter, Scalars) {
  // Each real sits near a change of form: 1e20 is written out in full and 1e21 takes an exponent,
  // as 1e-6 and 1e-7 do at the small end. The five data bytes make eight Base64 characters with
  // one pad. The dates share one instant, 09:30 UTC, so an offset of 3600 seconds prints 10:30 and
  // one of minus five hours 04:30; the zone's name does not appear.
  const struct {
    Value value;
    const char* text;
  } cases[] = {
      {Value(), "null"},
      {Value::Bool(true), "true"},
      {Value::Bool(false), "false"},
      {Value::UInt64(18446744073709551615u), "18446744073709551615"},
      {Value::Int64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value::Int32(-7), "-7"},
      {Value::Real64(5), "5"},
      {Value::Real64(0.5), "0.5"},
      {Value::Real64(100), "100"},
      {Value::Real64(1e-05), "0.00001"},
      {Value::Real64(1234567), "1234567"},
      {Value::Real64(1e-6), "0.000001"},
      {Value::Real64(1e-7), "1e-7"},
      {Value::Real64(1e20), "100000000000000000000"},
      {Value::Real64(1e21), "1e+21"},
      {Value::Real64(1.5e300), "1.5e+300"},
      {Value::Real64(-0.1), "-0.1"},
      {Value::Real32(0.1f), "0.1"},
      {Value::Real32(3.4028235e38f), "3.4028235e+38"},
      {Value::FromData({'h', 'i', '!', 0, 0xFF}), "\"aGkhAP8=\""},
      {Value::FromData({}), "\"\""},
      {Value::FromDate(Date{1709285400, 0, Zone::UTC()}), "\"2024-03-01T09:30:00Z\""},
      {Value::FromDate(Date{1709285400, 500000000, Zone::UTC()}), "\"2024-03-01T09:30:00.5Z\""},
      {Value::FromDate(Date{1709285400, 123456789, Zone::Fixed("", 3600)}), "\"2024-03-01T10:30:00.123456789+01:00\""},
      {Value::FromDate(Date{1709285400, 0, Zone::Fixed("EST", -5 * 3600)}), "\"2024-03-01T04:30:00-05:00\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(c.value), c.text) << c.text;
}

TEST(JSONWriter, Escapes) {
  const struct {
    std::string text;
    const char* json;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1F\x7F", 4), "\"\\u0000\\u0001\\u001f\x7F\""},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD", "\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD\""},
      {"a\xFF" "b\xC3", R"("a\ufffdb\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  // Each text is used as a value and again as a member name, so the two paths must escape alike.
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(Value::Text(c.text)), c.json) << c.json;
    EXPECT_EQ(Encode(Value::FromDict({{c.text, Value::UInt64(1)}})), "{\n\t" + std::string(c.json) + ": 1\n}");
  }
}

TEST(JSONWriter, Failures) {
  // 253402300800 is the first second of year 10000 in UTC, and -62167219201 the last second before
  // year 0. The NaN inside an array inside a dictionary gives the same message as a bare one, with
  // no path added.
  const struct {
    Value value;
    const char* error;
  } cases[] = {
      {Value::Real64(HUGE_VAL), "json: unsupported value: +Inf"},
      {Value::Real64(-HUGE_VAL), "json: unsupported value: -Inf"},
      {Value::Real64(std::nan("")), "json: unsupported value: NaN"},
      {Value::Real32(std::numeric_limits<float>::infinity()), "json: unsupported value: +Inf"},
      {Value::FromDict({{"a", Value::FromArray({Value::Real64(std::nan(""))})}}), "json: unsupported value: NaN"},
      {Value::FromDate(Date{253402300800, 0, Zone::UTC()}), "json: date year outside of range [0,9999]"},
      {Value::FromDate(Date{-62167219201, 0, Zone::UTC()}), "json: date year outside of range [0,9999]"},
  };
  for (const auto& c : cases) {
    auto r = EncodeJSON(c.value);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
  }
  // One second inside each end of the year range must still encode.
  EXPECT_TRUE(EncodeJSON(Value::FromDate(Date{253402300799, 0, Zone::UTC()})));
  EXPECT_TRUE(EncodeJSON(Value::FromDate(Date{-62167219200, 0, Zone::UTC()})));
}

TEST(JSONWriter, NestingLimit) {
  // Wraps a number in depth dictionaries. Only containers count as levels, so 512 wrappers around
  // the number are accepted and the 513th is refused.
  const auto nested = [](int depth) {
    Value v = Value::UInt64(1);
    for (int i = 0; i < depth; ++i) v = Value::FromDict({{"k", std::move(v)}});
    return v;
  };
  EXPECT_TRUE(EncodeJSON(nested(512)));
  auto r = EncodeJSON(nested(513));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "json: nesting deeper than 512 levels");
}

}  // namespace
}  // namespace kv::plist
