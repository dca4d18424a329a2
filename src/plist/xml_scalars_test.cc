/*
 * Checks the text of numbers and dates through whole documents rather than by calling the scalar
 * parsers directly, so the reader's error messages are covered along with the parsing. One table
 * pairs elements with the values they stand for, the other pairs bad text with the message it must
 * produce. NaN is checked on its own, because it never compares equal.
 */
#include "plist/xml_scalars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testing/xml_plist.h"

namespace kv::plist {
namespace {

using testing::DecodeXMLBoth;
using testing::DecodeXMLValue;
using testing::WrapPlist;

// A date in UTC from seconds since 1970, negative before it, as the date rows expect it.
Value Utc(std::int64_t seconds, std::int32_t nanos = 0) { return Value::FromDate(Date{seconds, nanos, Zone::UTC()}); }

// The rows sit mostly at the edges of what is accepted: the largest UInt64, the smallest Int64, a
// real that underflows to 0, and dates with parts left out.
TEST(XMLScalars, Values) {
  // The kind of integer matters as well as the number: "0" and "+7" are UInt64, but "-0" is Int64.
  // Several date rows name one instant in different ways: 10:30 at +01:00 is 09:30 UTC,
  // 1709285400, and "2024-03-01Z" is 34200 seconds less, the nine and a half hours back to
  // midnight. The fraction .1234567891 loses its tenth digit. "-001-12-31T23:59:59Z" is the second
  // just before year 0 begins.
  const struct {
    const char* body;
    Value want;
  } cases[] = {
      {"<integer>42</integer>", Value::UInt64(42)},
      {"<integer>0</integer>", Value::UInt64(0)},
      {"<integer>-42</integer>", Value::Int64(-42)},
      {"<integer>-0</integer>", Value::Int64(0)},
      {"<integer>+7</integer>", Value::UInt64(7)},
      {"<integer> 7\n</integer>", Value::UInt64(7)},
      {"<integer>18446744073709551615</integer>", Value::UInt64(18446744073709551615u)},
      {"<integer>-9223372036854775808</integer>", Value::Int64(std::numeric_limits<std::int64_t>::min())},
      {"<integer>0x1F</integer>", Value::UInt64(31)},
      {"<integer>-0X10</integer>", Value::Int64(-16)},
      {"<integer>0xFFFFFFFFFFFFFFFF</integer>", Value::UInt64(18446744073709551615u)},
      {"<real>1.5</real>", Value::Real64(1.5)},
      {"<real>-0.25</real>", Value::Real64(-0.25)},
      {"<real>5</real>", Value::Real64(5)},
      {"<real>.5</real>", Value::Real64(0.5)},
      {"<real>1e+300</real>", Value::Real64(1e300)},
      {"<real>1.234567e+06</real>", Value::Real64(1234567)},
      {"<real>1e-400</real>", Value::Real64(0)},
      {"<real>0x1p3</real>", Value::Real64(8)},
      {"<real>inf</real>", Value::Real64(HUGE_VAL)},
      {"<real>+Inf</real>", Value::Real64(HUGE_VAL)},
      {"<real>-inf</real>", Value::Real64(-HUGE_VAL)},
      {"<real>-Infinity</real>", Value::Real64(-HUGE_VAL)},
      {"<real> 2.5 </real>", Value::Real64(2.5)},
      {"<date>2024-03-01T09:30:00Z</date>", Utc(1709285400)},
      {"<date>2024-03-01T09:30:00.25Z</date>", Utc(1709285400, 250000000)},
      {"<date>2024-03-01T09:30:00.1234567891Z</date>", Utc(1709285400, 123456789)},
      {"<date>2024-03-01T10:30:00+01:00</date>", Value::FromDate(Date{1709285400, 0, Zone::Fixed("", 3600)})},
      {"<date>2024-03-01T09:30:00+00:00</date>", Utc(1709285400)},
      {"<date>2024-03-01Z</date>", Utc(1709251200)},
      {"<date>2024Z</date>", Utc(1704067200)},
      {"<date>2024-03-01T09:30Z</date>", Utc(1709285400)},
      {"<date>0001-01-01T00:00:00Z</date>", Utc(-62135596800)},
      {"<date>\n2024-03-01T09:30:00Z\n</date>", Utc(1709285400)},
      // Years outside 0..9999 in the form the writer gives them.
      {"<date>10000-01-01T00:00:00Z</date>", Utc(253402300800)},
      {"<date>-001-12-31T23:59:59Z</date>", Utc(-62167219201)},
      {"<date>-238907780-12-31T02:18:40Z</date>", Utc(-7539263481591680)},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeXMLValue(WrapPlist(c.body)), c.want) << c.body;

  // Kept out of the table, where EXPECT_EQ would fail even on a correct result.
  const Value nan = DecodeXMLValue(WrapPlist("<real>NaN</real>"));
  // The kind is asserted first because the pointer from If is dereferenced on the next line.
  ASSERT_TRUE(nan.Is<double>());
  EXPECT_TRUE(std::isnan(*nan.If<double>()));
}

// Each row is the nearest wrong neighbour of something valid, or text cut short or run on.
TEST(XMLScalars, Errors) {
  // Integers one past either end get different messages: 18446744073709551616 does not fit the
  // unsigned magnitude and is invalid, while -9223372036854775809 does fit and is then found out
  // of range. For reals, "1e400" overflows and "-nan" has a sign that nan may not carry. For
  // dates, 2023-02-29 fails because 2023 is not a leap year, "24:00:00" and a second of 60 are
  // past their ranges, and a space cannot stand for the 'T'.
  const struct {
    const char* body;
    // Quotes the offending text, so a row also shows that the reader reports what it read.
    // Compared as a prefix of the message.
    const char* error;
  } cases[] = {
      {"<integer></integer>", "plist: invalid integer \"\""},
      {"<integer>abc</integer>", "plist: invalid integer \"abc\""},
      {"<integer>1.5</integer>", "plist: invalid integer \"1.5\""},
      {"<integer>0x</integer>", "plist: invalid integer \"0x\""},
      {"<integer>--1</integer>", "plist: invalid integer \"--1\""},
      {"<integer>1 2</integer>", "plist: invalid integer \"1 2\""},
      {"<integer>18446744073709551616</integer>", "plist: invalid integer \"18446744073709551616\""},
      {"<integer>-9223372036854775809</integer>", "plist: integer \"-9223372036854775809\" out of range"},
      {"<real></real>", "plist: invalid real \"\""},
      {"<real>abc</real>", "plist: invalid real \"abc\""},
      {"<real>1e400</real>", "plist: invalid real \"1e400\""},
      {"<real>-nan</real>", "plist: invalid real \"-nan\""},
      {"<real>1.5x</real>", "plist: invalid real \"1.5x\""},
      {"<real>+-1</real>", "plist: invalid real \"+-1\""},
      {"<date></date>", "plist: invalid date \"\""},
      {"<date>02024-03-01Z</date>", "plist: invalid date \"02024-03-01Z\""},
      {"<date>-01-03-01Z</date>", "plist: invalid date \"-01-03-01Z\""},
      {"<date>12345678901-01-01Z</date>", "plist: invalid date \"12345678901-01-01Z\""},
      {"<date>2024-03-01T09:30:00</date>", "plist: invalid date \"2024-03-01T09:30:00\""},
      {"<date>2024-03-01 09:30:00Z</date>", "plist: invalid date \"2024-03-01 09:30:00Z\""},
      {"<date>2024-13-01T09:30:00Z</date>", "plist: invalid date \"2024-13-01T09:30:00Z\""},
      {"<date>2023-02-29T09:30:00Z</date>", "plist: invalid date \"2023-02-29T09:30:00Z\""},
      {"<date>2024-03-01T24:00:00Z</date>", "plist: invalid date \"2024-03-01T24:00:00Z\""},
      {"<date>2024-03-01T09:30:60Z</date>", "plist: invalid date \"2024-03-01T09:30:60Z\""},
      {"<date>2024-03-01T09:30:00.Z</date>", "plist: invalid date \"2024-03-01T09:30:00.Z\""},
      {"<date>2024-03-01T09:30:00Zjunk</date>", "plist: invalid date \"2024-03-01T09:30:00Zjunk\""},
  };
  for (const auto& c : cases) {
    // WrapPlist gives each body a well-formed document around it, leaving the scalar's text as the
    // one thing that can fail.
    auto r = DecodeXMLBoth(WrapPlist(c.body));
    // Without an error in r the next line would have nothing to read, so the test stops here.
    ASSERT_FALSE(r) << c.body;
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message() << "\nwant: " << c.error;
  }
}

}  // namespace
}  // namespace kv::plist
