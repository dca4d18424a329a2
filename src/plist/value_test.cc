/*
 * Pins down what callers may rely on in Value and Dict: the kind an integer gets, key order, which
 * of several equal keys survives, map-like edits, and the notations used in messages. The
 * dictionary tests copy a Dict into a plain vector through Entries, so that order and content are
 * compared together and without Dict's own equality. Each test builds its own values, so none
 * depends on another having run.
 */
#include "plist/value.h"

#include <gtest/gtest.h>

namespace kv::plist {
namespace {

TEST(Value, KindsAndAccess) {
  EXPECT_TRUE(Value().IsAbsent());
  EXPECT_EQ(Value::Integer(-5).kind(), Kind::kInt64);
  EXPECT_EQ(Value::Integer(5).kind(), Kind::kUInt64);
  // Given as b, then a: finding "a" first shows that building from a list sorts.
  Value d = Value::FromDict({{"b", Value::Bool(true)}, {"a", Value::Text("x")}});
  ASSERT_NE(d.If<Dict>(), nullptr);
  EXPECT_EQ(d.If<Dict>()->begin()->first, "a");
  EXPECT_EQ(d.If<std::string>(), nullptr);
}

TEST(Value, KeysKeepByteOrder) {
  // The last key in order starts with byte 0xC3, after 'a' (0x61) and 'Z' (0x5A) only when bytes
  // compare as unsigned; as signed chars it would be negative and come first.
  Dict d{{"\xC3\xA9", Value()}, {"Z", Value()}, {"a", Value()}};
  std::vector<std::string> keys;
  for (const auto& [k, v] : d) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Z", "a", "\xC3\xA9"}));
}

// The keys and values of a dictionary, in its order.
std::vector<std::pair<std::string, Value>> Entries(const Dict& d) { return {d.begin(), d.end()}; }

TEST(Dict, KeepsEntriesSortedAndDistinct) {
  const Value a = Value::Text("a"), b = Value::Text("b"), c = Value::Text("c");
  // A list of entries given as a list keeps the first of a key, as a map
  // does; one read from a file keeps the last.
  EXPECT_EQ(Entries(Dict{{"k", a}, {"j", c}, {"k", b}}), (Dict::Entries{{"j", c}, {"k", a}}));
  // In the fourth case k=a, k=b, a=c, k=c must become a=c, k=c: equal keys have to stay in reading
  // order through the sort, or the last one read could not be told. The empty key is a valid key
  // and sorts before the others.
  struct {
    Dict::Entries read;
    Dict::Entries want;
  } cases[] = {
      {{}, {}},
      {{{"a", a}, {"b", b}}, {{"a", a}, {"b", b}}},
      {{{"b", b}, {"a", a}}, {{"a", a}, {"b", b}}},
      {{{"k", a}, {"k", b}, {"a", c}, {"k", c}}, {{"a", c}, {"k", c}}},
      {{{"k", a}, {"k", b}}, {{"k", b}}},
      {{{"\xC3\xA9", a}, {"z", b}, {"", c}}, {{"", c}, {"z", b}, {"\xC3\xA9", a}}},
  };
  for (auto& k : cases) EXPECT_EQ(Entries(Dict::FromEntries(k.read)), k.want);
}

TEST(Dict, ReadsAndChangesAsAMapDoes) {
  Dict d;
  EXPECT_TRUE(d.emplace("m", Value::UInt64(1)).second);
  EXPECT_FALSE(d.emplace("m", Value::UInt64(2)).second);  // the first stays
  EXPECT_TRUE(d.insert_or_assign("z", Value::UInt64(3)).second);
  EXPECT_FALSE(d.insert_or_assign("z", Value::UInt64(4)).second);  // replaced
  EXPECT_TRUE(d.insert({"a", Value::UInt64(5)}).second);
  d["b"] = Value::UInt64(6);
  // The hint end() is wrong for "c", which belongs between b and m, so the order checked next
  // holds only if the position comes from the key.
  d.try_emplace(d.end(), "c")->second = Value::UInt64(7);
  EXPECT_EQ(Entries(d), (Dict::Entries{{"a", Value::UInt64(5)},
                                       {"b", Value::UInt64(6)},
                                       {"c", Value::UInt64(7)},
                                       {"m", Value::UInt64(1)},
                                       {"z", Value::UInt64(4)}}));
  EXPECT_EQ(d.size(), 5u);
  EXPECT_TRUE(d.contains("c"));
  EXPECT_FALSE(d.contains("d"));
  EXPECT_EQ(d.find("d"), d.end());
  EXPECT_EQ(d.find("m")->second, Value::UInt64(1));
  EXPECT_EQ(d.at("z"), Value::UInt64(4));
  EXPECT_THROW(d.at("y"), std::out_of_range);
  EXPECT_EQ(d.erase("b"), 1u);
  EXPECT_EQ(d.erase("b"), 0u);
  d.erase(d.find("a"));
  // Listed out of order on purpose: both sides hold their entries sorted, so equality does not
  // depend on the order of insertion.
  EXPECT_EQ(d, (Dict{{"z", Value::UInt64(4)}, {"m", Value::UInt64(1)}, {"c", Value::UInt64(7)}}));
  EXPECT_NE(d, Dict{});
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
  // 0x01 is a control character and 0xFF cannot occur in UTF-8, so both are escaped; C3 A9 below
  // is a well-formed sequence and passes unchanged.
  EXPECT_EQ(Quote(std::string("\x01\xff", 2)), R"("\x01\xff")");
  EXPECT_EQ(Quote("\xC3\xA9"), "\"\xC3\xA9\"");
  EXPECT_EQ(QuoteValue(Value::Text("x")), "\"x\"");
  EXPECT_EQ(QuoteValue(Value::UInt64(1)), "uint64(1)");
}

TEST(Value, ShortestReal) {
  EXPECT_EQ(ShortestReal(0.1), "0.1");
  EXPECT_EQ(ShortestReal(1e21), "1e+21");
  // The float overload must look for the shortest digits as a float: widened to double, 0.1f would
  // need 0.10000000149011612.
  EXPECT_EQ(ShortestReal(0.1f), "0.1");
  EXPECT_EQ(ShortestReal(-std::numeric_limits<double>::infinity()), "-Inf");
}

}  // namespace
}  // namespace kv::plist
