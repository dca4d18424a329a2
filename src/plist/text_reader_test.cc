/*
 * Drives DecodeText with tables of input and expected outcome, for well-formed and malformed
 * documents, then probes the nesting limit and a document cut off at each length. Expected values
 * are built by hand and compared with ==, and Literal prints a mismatch.
 */
#include "plist/text_reader.h"

#include <gtest/gtest.h>

namespace kv::plist {
namespace {

Value T(std::string s) { return Value::Text(std::move(s)); }

// Several rows pin down choices rather than plain syntax: an unpaired surrogate becomes U+FFFD, an
// octal escape stops before its value passes U+00FF, a repeated key keeps its last value, and
// "key;" maps the key to itself.
TEST(TextReader, Values) {
  struct {
    std::string in;
    Value want;
  } cases[] = {
      // Scalars arrive as text.
      {"abc", T("abc")},
      {"  12.5  ", T("12.5")},
      {"A-z_0$+/:.9", T("A-z_0$+/:.9")},
      {"\"quoted text\"", T("quoted text")},
      {"'single'", T("single")},
      {"\"\"", T("")},
      {R"("a\nb\tc\"d\\e\'f\a\b\f\r\v")", T("a\nb\tc\"d\\e'f\a\b\f\r\v")},
      {R"("\U00e9\u65E5")", T("\xC3\xA9\xE6\x97\xA5")},
      {R"("\UD83D\UDE00")", T("\xF0\x9F\x98\x80")},
      {R"("\UD83Dx")", T("\xEF\xBF\xBDx")},
      {R"("\UDE00")", T("\xEF\xBF\xBD")},
      {R"("\101\0\351\4000")", T(std::string("A\0\xC3\xA9", 4) + " 00")},
      {R"("\q")", T("q")},
      {"\"caf\xC3\xA9\"", T("caf\xC3\xA9")},
      {"<>", Value::FromData({})},
      {"<0fA1 b2\n c3>", Value::FromData({0x0F, 0xA1, 0xB2, 0xC3})},
      {"()", Value::FromArray({})},
      {"( a, \"b\", (c) )", Value::FromArray({T("a"), T("b"), Value::FromArray({T("c")})})},
      {"(a, b,)", Value::FromArray({T("a"), T("b")})},
      {"{}", Value::FromDict({})},
      {"{ a = 1; \"b c\" = (x); d = {e = <00>;}; }",
       Value::FromDict({{"a", T("1")},
                        {"b c", Value::FromArray({T("x")})},
                        {"d", Value::FromDict({{"e", Value::FromData({0})}})}})},
      {"{a = 1; b = 2}", Value::FromDict({{"a", T("1")}, {"b", T("2")}})},
      {"{a = 1; a = 2;}", Value::FromDict({{"a", T("2")}})},
      {"// comment\n/* block\n comment */ { a /* here */ = b; // there\n }",
       Value::FromDict({{"a", T("b")}})},
      // GNUstep typed values in a dictionary.
      {"{status = <*I0>; ok = <*BY>;}", Value::FromDict({{"status", Value::UInt64(0)}, {"ok", Value::Bool(true)}})},
      // The strings-file form.
      {"a = 1;\n\"b\" = (2);", Value::FromDict({{"a", T("1")}, {"b", Value::FromArray({T("2")})}})},
      {"a = 1", Value::FromDict({{"a", T("1")}})},
      {"key;", Value::FromDict({{"key", T("key")}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Result<Value> got = DecodeText(c.in);
    // ASSERT leaves the test at once, so *got is not read when there is no value.
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want) << Literal(*got);
  }
}

TEST(TextReader, Malformed) {
  struct {
    // The expected error need only be part of the message. Rows that check the line number carry
    // it at the end, while the others stop before it.
    std::string in, error;
  } cases[] = {
      {"", "plist: empty property list on line 1"},
      {"  // only a comment\n", "plist: empty property list on line 2"},
      {"/* open", "plist: unterminated comment on line 1"},
      {"\"open", "plist: unterminated string on line 1"},
      {"\"open\\", "plist: unterminated string on line 1"},
      {"'mixed\"", "plist: unterminated string"},
      {"\"\\U\"", "plist: \\U escape without hex digits"},
      {"(a, b", "plist: unterminated array"},
      {"(a b)", "plist: missing ',' between array elements"},
      {"(,)", "plist: unexpected ','"},
      {"{a = b", "plist: missing ';' after dictionary value"},
      {"{a = b; c}", "plist: missing '=' after dictionary key"},
      {"{a b}", "plist: missing '=' after dictionary key"},
      {"{a = ;}", "plist: unexpected ';'"},
      {"{(a) = b;}", "plist: dictionary key expected, found '('"},
      {"{\n\n a = b c;}", "plist: missing ';' after dictionary value on line 3"},
      {"{a = b;", "plist: unterminated dictionary"},
      {"<0g>", "plist: unexpected 'g' in data"},
      {"<0a1>", "plist: odd number of hex digits in data"},
      {"<0a", "plist: unterminated data"},
      {"<*I12", "plist: unterminated typed value"},
      {"<*", "plist: unterminated typed value"},
      {"<*X1>", "plist: unknown typed value <*X>"},
      {"abc def", "plist: unexpected 'd' after the value"},
      {"(a) b", "plist: unexpected 'b' after the value"},
      {"a = 1; (b)", "plist: dictionary key expected, found '('"},
      {"#", "plist: unexpected '#'"},
      {"\x01", "plist: unexpected 0x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Result<Value> got = DecodeText(c.in);
    ASSERT_FALSE(got) << Literal(*got);
    EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
  }
}

// Runs once with arrays and once with dictionaries, since Elements and Pairs pass the depth on
// separately.
TEST(TextReader, NestingLimit) {
  for (const char* pair : {"()", "{}"}) {
    auto nested = [&](int depth) {
      std::string s;
      // Depth 2 builds (()) for arrays and {k={k=v;};} for dictionaries, where v is the innermost
      // value that a pair cannot do without.
      for (int i = 0; i < depth; ++i) s += pair[0] == '(' ? "(" : "{k=";
      if (pair[0] == '{') s += "v";
      for (int i = 0; i < depth; ++i) s += pair[0] == '(' ? ")" : ";}";
      return s;
    };
    EXPECT_TRUE(DecodeText(nested(512)));
    // One level more than the deepest accepted nesting, which fixes the limit from both sides.
    Result<Value> deep = DecodeText(nested(513));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message(), "plist: nesting deeper than 512 levels on line 1");
    // A long row of unclosed openers has to stop at the depth check; without it the parser would
    // recurse 100000 levels and could exhaust the stack.
    EXPECT_FALSE(DecodeText(std::string(100000, pair[0])));
  }
}

TEST(TextReader, EveryTruncationReturns) {
  // The document holds tokens that a cut can split in the middle: a comment, escapes, hex data and
  // typed values.
  const std::string doc =
      "{ // request\n id = <*I12>; reply = <*BN>; contents = { request = \"build.version\"; "
      "list = (a, \"b\\n\\U00e9\", <0102>, <*R0.5>, <*D2024-03-01 09:30:00 +0000>); }; }";
  ASSERT_TRUE(DecodeText(doc));
  for (std::size_t n = 0; n < doc.size(); ++n) {
    Result<Value> got = DecodeText(std::string_view(doc).substr(0, n));
    // A prefix is not required to fail. The loop shows that decoding returns for each length, and
    // that an error, if there is one, has the usual form.
    if (!got) {
      EXPECT_TRUE(got.error().message().starts_with("plist: ")) << got.error().message();
    }
  }
}

}  // namespace
}  // namespace kv::plist
