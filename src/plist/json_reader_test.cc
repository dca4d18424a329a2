/*
 * Checks the JSON reader's mapping to property-list values, its treatment of numbers, its errors
 * and its nesting limit, and that it restores what the JSON writer produced. Valid documents go
 * through a small helper that reports a failed decode and still returns a value to compare. The
 * error tests call the reader directly, because they need the message.
 */
#include "plist/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>

#include "plist/json_writer.h"

namespace kv::plist {
namespace {

// Failure yields a stand-out text instead of reading a value that is not there, so the caller's
// own comparison fails too. The check is EXPECT because ASSERT returns without a value and cannot
// be used in a function that returns one.
Value Decode(std::string_view text) {
  auto r = DecodeJSON(text);
  EXPECT_TRUE(r) << r.error().message() << "\n" << text;
  return r ? *r : Value::Text("<failed>");
}

TEST(JSONReader, Values) {
  const struct {
    const char* text;
    Value want;
  } cases[] = {
      {"null", Value()},
      {"true", Value::Bool(true)},
      {" false\n", Value::Bool(false)},
      {R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00 <&>")", Value::Text("a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80 <&>")},
      {"\"caf\xC3\xA9\"", Value::Text("caf\xC3\xA9")},
      {R"("\u0000")", Value::Text(std::string(1, '\0'))},
      {"[]", Value::FromArray({})},
      {"{}", Value::FromDict({})},
      {R"([1, "two", [null], {"k": []}])",
       Value::FromArray({Value::Real64(1), Value::Text("two"), Value::FromArray({Value()}),
                         Value::FromDict({{"k", Value::FromArray({})}})})},
      {R"({"b": 1, "a": {"x": true}, "b": 2, "": null})",
       Value::FromDict({{"a", Value::FromDict({{"x", Value::Bool(true)}})}, {"b", Value::Real64(2)}, {"", Value()}})},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.text), c.want) << c.text;
}

// Every number is a 64-bit real.
TEST(JSONReader, Numbers) {
  // Integers a double cannot hold go to a neighbour: 9007199254740993 is 2^53 + 1, halfway between
  // two doubles, and becomes 2^53. 2^64 - 1 becomes 2^64. A value too small, such as 1e-400,
  // becomes 0 and is no error, unlike one too large.
  const struct {
    const char* text;
    double want;
  } cases[] = {
      {"42", 42},
      {"-42", -42},
      {"0", 0},
      {"1.5", 1.5},
      {"-0.25", -0.25},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"2.5e+2", 250},
      {"9007199254740993", 9007199254740992.0},
      {"18446744073709551615", 18446744073709551616.0},
      {"-9223372036854775809", -9223372036854775808.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1e-400", 0},
  };
  for (const auto& c : cases) {
    const Value v = Decode(c.text);
    // This has to stop the test, since the next line dereferences the pointer that If returns.
    ASSERT_TRUE(v.Is<double>()) << c.text;
    EXPECT_EQ(*v.If<double>(), c.want) << c.text;
  }
}

TEST(JSONReader, Errors) {
  // The explicit lengths keep the NUL bytes in the inputs. DecodeJSON looks for a NUL before
  // parsing, so "[1]\0" fails at offset 3; the parser alone would take the NUL for the end and
  // accept "[1]". The overflow cases reach the same handler as syntax errors, but with the
  // parser's own overflow wording.
  const struct {
    std::string text;
    const char* error;  // start of the message
  } cases[] = {
      {"", "json: parse error"},
      {" \n\t", "json: parse error"},
      {"1 2", "json: parse error"},
      {"{} x", "json: parse error"},
      {"[1] [2]", "json: parse error"},
      {"[1,]", "json: parse error"},
      {R"({"a": 1,})", "json: parse error"},
      {R"({"a" 1})", "json: parse error"},
      {"{1: 2}", "json: parse error"},
      {"'a'", "json: parse error"},
      {"tru", "json: parse error"},
      {"NaN", "json: parse error"},
      {"Infinity", "json: parse error"},
      {"01", "json: parse error"},
      {"+1", "json: parse error"},
      {".5", "json: parse error"},
      {"1.", "json: parse error"},
      {"// c\n1", "json: parse error"},
      {"\"abc", "json: parse error"},
      {"\"a\nb\"", "json: parse error"},
      {"\"\\x\"", "json: parse error"},
      {"\"\xFF\"", "json: parse error"},
      {"\"\xC3\"", "json: parse error"},
      {"\"\xED\xA0\x80\"", "json: parse error"},
      {R"("\ud800")", "json: parse error"},
      {R"("\udc00")", "json: parse error"},
      {std::string("[1]\0", 4), "json: parse error"},
      {std::string("1\0 garbage", 10), "json: parse error"},
      {std::string("\"a\0b\"", 5), "json: parse error"},
      {"1e400", "json: number overflow"},
      {"-1e400", "json: number overflow"},
  };
  for (const auto& c : cases) {
    auto r = DecodeJSON(c.text);
    ASSERT_FALSE(r) << c.text;
    // Only the start is compared, because the rest is the JSON library's wording and position.
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message() << "\nwant: " << c.error;
  }
}

TEST(JSONReader, DeepNesting) {
  // Depth 2 with brackets gives "[[1]]", or "[[1" when it is not closed.
  const auto nested = [](int depth, bool closed, const char* open, const char* close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += "1";
    if (closed) {
      for (int i = 0; i < depth; ++i) s += close;
    }
    return s;
  };
  // Exactly 512 containers are accepted; the number inside them takes no level of its own.
  EXPECT_TRUE(DecodeJSON(nested(512, true, "[", "]")));
  EXPECT_TRUE(DecodeJSON(nested(512, true, "{\"k\":", "}")));
  // The 513th opening fails at once, so the unclosed documents report the depth and not the
  // missing brackets. Depth 100000 also shows that the nesting does not use up the call stack.
  for (int depth : {513, 100000}) {
    for (bool closed : {true, false}) {
      for (auto [open, close] : {std::pair{"[", "]"}, std::pair{"{\"k\":", "}"}}) {
        auto r = DecodeJSON(nested(depth, closed, open, close));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "json: nesting deeper than 512 levels");
      }
    }
  }
}

TEST(JSONReader, ReadsWhatTheWriterWrites) {
  // The numbers are all 64-bit reals because the reader produces no other kind; an integer value
  // would come back as a real and compare unequal. 5e-324 and 1.7976931348623157e308 are the
  // smallest and largest positive doubles, and 1/3 needs all its digits to return unchanged.
  const Value value = Value::FromDict({
      {"text", Value::Text("a\"b\\c\b\f\n\r\t\x01 <&> \xE2\x80\xA8 caf\xC3\xA9 \xF0\x9F\x98\x80")},
      {"numbers", Value::FromArray({Value::Real64(0), Value::Real64(5), Value::Real64(-0.5), Value::Real64(1e-7),
                                    Value::Real64(1e21), Value::Real64(1.0 / 3), Value::Real64(5e-324),
                                    Value::Real64(1.7976931348623157e308)})},
      {"flags", Value::FromArray({Value::Bool(true), Value::Bool(false), Value()})},
      {"nested", Value::FromDict({{"a", Value::FromArray({Value::FromDict({}), Value::FromArray({})})}})},
  });
  auto text = EncodeJSON(value);
  ASSERT_TRUE(text);
  EXPECT_EQ(Decode(*text), value);
}

}  // namespace
}  // namespace kv::plist
