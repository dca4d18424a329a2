/*
 * Checks the literal reader with three tables: numbers with their exact values, words for infinity
 * and NaN, and text that must be refused. The refused texts are mostly one step away from an
 * accepted one, which marks the edges of the grammar.
 */
#include "parameter/float_literal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv::parameter {
namespace {

// Hexadecimal rows follow the binary exponent: "0x1.8p1" is 1.5 * 2 = 3, and "0xA_Bp0" is 10 * 16
// + 11 = 171.
TEST(FloatLiteral, ReadsNumbers) {
  struct {
    const char* text;
    double want;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"08", 8},
      {"02", 2},
      {"-1.5", -1.5},
      {"+2.25", 2.25},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"1e+2", 100},
      {"1_000", 1000},
      {"1_000.5_5", 1000.55},
      {"1e1_0", 1e10},
      {"0.1", 0.1},
      {"1e21", 1e21},
      {"0x1p4", 16},
      {"0X1P-1", 0.5},
      {"0x1.8p1", 3},
      {"-0x.8p0", -0.5},
      {"0x_1p0", 1},
      {"0xA_Bp0", 171},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"4.9e-324", std::numeric_limits<double>::denorm_min()},
      {"1e-400", 0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const auto& c : cases) {
    auto got = ParseFloatLiteral(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    // Compares exactly, without a tolerance, because the conversion has to be correctly rounded.
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(FloatLiteral, ReadsWords) {
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    const char* text;
    double want;
  } cases[] = {
      {"inf", inf},       {"Inf", inf},   {"+inf", inf},     {"-INF", -inf},
      {"infinity", inf},  {"-Infinity", -inf}, {"+INFINITY", inf},
  };
  for (const auto& c : cases) {
    auto got = ParseFloatLiteral(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  for (const char* text : {"nan", "NaN", "NAN"}) {
    auto got = ParseFloatLiteral(text);
    ASSERT_TRUE(got.has_value()) << text;
    // NaN is unequal even to itself, so these words need their own loop.
    EXPECT_TRUE(std::isnan(*got)) << text;
  }
}

TEST(FloatLiteral, RejectsOtherText) {
  const char* bad[] = {
      "",      " 1",     "1 ",    "+",      "-",     ".",      "e5",    "1e",     "1e+",  "1.2.3",
      "abc",   "0x",     "0x1",   "0x1.8",  "0xp1",  "1p4",    "0x1e3", "_1",     "1_",   "1__0",
      "1_.5",  "1._5",   "1_e5",  "1e_5",   "+nan",  "-nan",   "infin", "infinityy", "in", "1e400",
      "-1e400", "0x1p2000", "1,5", "1f",    "0b101", "0o17",   "１",
  };
  // The last entry is a full-width digit, whose bytes are not ASCII digits. A failure does not
  // stop the loop, so one run reports each wrongly accepted text.
  for (const char* text : bad) EXPECT_FALSE(ParseFloatLiteral(text).has_value()) << text;
}

}  // namespace
}  // namespace kv::parameter
