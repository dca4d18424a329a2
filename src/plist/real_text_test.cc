/*
 * Checks both text forms of reals against fixed tables and then against random bit patterns. The
 * tables pin the layout, above all where each form switches between plain and exponent notation.
 * The random test asks only that the text parse back to the same number, which a table can't cover
 * broadly. Floats and doubles are tested separately, because the overload chosen decides how many
 * digits are needed.
 */
#include "plist/real_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>

namespace kv::plist {
namespace {

TEST(RealText, PropertyListForm) {
  // Plain while the first digit's decimal exponent lies in [-4, 5],
  // exponent form with a sign and two or more digits elsewhere.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.5, "0.5"},
      {100, "100"},
      {1e-05, "1e-05"},
      {1234567, "1.234567e+06"},
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.000099, "9.9e-05"},
      {100000, "100000"},
      {999999, "999999"},
      {123456.5, "123456.5"},
      {1e6, "1e+06"},
      {123456789.0, "1.23456789e+08"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {-1.5e-300, "-1.5e-300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {1.0 / 3, "0.3333333333333333"},
      {HUGE_VAL, "inf"},
      {-HUGE_VAL, "-inf"},
      {std::nan(""), "nan"},
  };
  // The text doubles as the failure label, to tell which row of the table went wrong.
  for (const auto& c : cases) EXPECT_EQ(FormatRealG(c.value), c.text) << c.text;

  // 32-bit reals take their own shortest digits.
  EXPECT_EQ(FormatRealG(0.1f), "0.1");
  EXPECT_EQ(FormatRealG(1.1f), "1.1");
  // 16777216 has the exponent 7, past the limit of 5, so it takes exponent form here and plain
  // form in the ECMAScript test.
  EXPECT_EQ(FormatRealG(16777216.0f), "1.6777216e+07");
  EXPECT_EQ(FormatRealG(std::numeric_limits<float>::infinity()), "inf");
  // Once widened, the float is a different double from 0.1 and needs 17 digits to be told apart
  // from its neighbours.
  EXPECT_EQ(FormatRealG(static_cast<double>(0.1f)), "0.10000000149011612");
}

TEST(RealText, ECMAScriptForm) {
  // The rows 1e-6 and 9.99e-7, and 1e20 and 1e21, stand on either side of the two switches. The
  // literal 9007199254740993 is 2^53+1, which a double can't hold; it rounds to the even
  // neighbour, hence the different last digit.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {5, "5"},
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {-1e22, "-1e+22"},
      {9007199254740993.0, "9007199254740992"},
      {5e-324, "5e-324"},
      {1.0 / 3, "0.3333333333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRealECMAScript(c.value), c.text) << c.text;

  EXPECT_EQ(FormatRealECMAScript(0.1f), "0.1");
  EXPECT_EQ(FormatRealECMAScript(3.4028235e38f), "3.4028235e+38");
  // As a double this float lies just below 1e-6 and would take exponent form; its own shortest
  // digits put it on the plain side.
  EXPECT_EQ(FormatRealECMAScript(1e-6f), "0.000001");
  EXPECT_EQ(FormatRealECMAScript(1e21f), "1e+21");
  EXPECT_EQ(FormatRealECMAScript(16777216.0f), "16777216");
}

// Both forms read back to the very same bits, at both precisions.
TEST(RealText, ReadsBackExactly) {
  // A fixed seed makes a failure repeatable. Random bits, unlike random values, spread over the
  // whole exponent range.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const double d = std::bit_cast<double>(rng());
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    // Infinities and NaN are left out; if either number is one, the whole round is skipped.
    if (!std::isfinite(d) || !std::isfinite(f)) continue;
    for (const std::string& s : {FormatRealG(d), FormatRealECMAScript(d)}) {
      double back = 0;
      const auto r = std::from_chars(s.data(), s.data() + s.size(), back);
      // The parser must consume the entire text, so trailing characters can't go unnoticed.
      ASSERT_EQ(r.ptr, s.data() + s.size()) << s;
      // Bits are compared because == would treat 0 and -0 as equal and miss a lost sign.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(d)) << s;
    }
    for (const std::string& s : {FormatRealG(f), FormatRealECMAScript(f)}) {
      float back = 0;
      const auto r = std::from_chars(s.data(), s.data() + s.size(), back);
      ASSERT_EQ(r.ptr, s.data() + s.size()) << s;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(f)) << s;
    }
  }
}

}  // namespace
}  // namespace kv::plist
