/*
 * Checks typed values through DecodeText rather than ReadTypedValue, so the reader's handling of
 * <* and > and its error text are covered as well.
 */
#include "plist/text_typed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "plist/text_reader.h"

namespace kv::plist {
namespace {

// Counted from the Unix epoch: 1709285400 is 2024-03-01 09:30:00 UTC.
Value Utc(int64_t seconds) { return Value::FromDate(Date{seconds, 0, Zone::UTC()}); }

// The integer rows include both ends of the range, and -0 arrives unsigned. The three dates are
// one instant: 10:30 at +0100 and 04:00 at -0530 are both 09:30 in UTC.
TEST(TextTypedValue, Values) {
  struct {
    std::string in;
    Value want;
  } cases[] = {
      {"<*I123>", Value::UInt64(123)},
      {"<*I-123>", Value::Int64(-123)},
      {"<*I+7>", Value::UInt64(7)},
      {"<*I-0>", Value::UInt64(0)},
      {"<*I18446744073709551615>", Value::UInt64(UINT64_MAX)},
      {"<*I-9223372036854775808>", Value::Int64(INT64_MIN)},
      {"<*R1.5>", Value::Real64(1.5)},
      {"<*R-2e-3>", Value::Real64(-0.002)},
      {"<*BY>", Value::Bool(true)},
      {"<*BN>", Value::Bool(false)},
      {"<*D2024-03-01 09:30:00 +0000>", Utc(1709285400)},
      {"<*D2024-03-01 10:30:00 +0100>", Utc(1709285400)},
      {"<*D2024-03-01 04:00:00 -0530>", Utc(1709285400)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Result<Value> got = DecodeText(c.in);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want) << Literal(*got);
  }
}

// Two integers lie one above the largest UInt64 and one below the smallest Int64. The dates fail
// for a day that February 2024 lacks, an hour of 24, a missing offset and a trailing space.
TEST(TextTypedValue, Malformed) {
  struct {
    std::string in, error;
  } cases[] = {
      {"<*I>", "plist: invalid typed value <*I>"},
      {"<*I1x>", "plist: invalid typed value <*I1x>"},
      {"<*I18446744073709551616>", "plist: invalid typed value"},
      {"<*I-9223372036854775809>", "plist: invalid typed value"},
      {"<*Rabc>", "plist: invalid typed value <*Rabc>"},
      {"<*BT>", "plist: invalid typed value <*BT>"},
      {"<*D2024-02-30 00:00:00 +0000>", "plist: invalid typed value"},
      {"<*D2024-03-01 24:00:00 +0000>", "plist: invalid typed value"},
      {"<*D2024-03-01 09:30:00>", "plist: invalid typed value"},
      {"<*D2024-03-01 09:30:00 +0000 >", "plist: invalid typed value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Result<Value> got = DecodeText(c.in);
    ASSERT_FALSE(got) << Literal(*got);
    EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
  }
}

}  // namespace
}  // namespace kv::plist
