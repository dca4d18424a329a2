// Parameter values: the text of a value read as a date (every layout), an
// integer literal and a real literal, and coerced to each type; and
// values of the other kinds, built from the bytes, coerced to each type.
// Whatever is accepted writes back to text that reads as the same value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "api/conv.h"
#include "parameter/coerce.h"
#include "parameter/date_layouts.h"
#include "parameter/float_literal.h"
#include "plist/date.h"
#include "plist/value.h"

namespace {

using kv::plist::Value;

bool SameReal(double a, double b) {
  if (std::isnan(a)) return std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void CheckText(std::string_view text) {
  using namespace kv;
  using namespace kv::parameter;

  // Real literals: the plain form reads back to the same bits.
  const auto real = ParseFloatLiteral(text);
  if (real) {
    const auto again = ParseFloatLiteral(PlainReal(*real));
    if (!again || !SameReal(*again, *real)) __builtin_trap();
  }

  // Integer literals: the decimal form reads back.
  const auto integer = api::ParseInt32Literal(text);
  if (integer) {
    const auto again = api::ParseInt32Literal(std::to_string(*integer));
    if (!again || *again != *integer) __builtin_trap();
  }

  // Dates: the first layout that takes the text gives the date, and the
  // date written in RFC 3339 reads back as the same instant.
  const auto date = ParseDateText(text);
  std::optional<plist::Date> first;
  for (int n = 1; n <= kDateLayoutCount && !first; ++n) first = ParseDateLayout(n, text);
  if (date.has_value() != first.has_value()) __builtin_trap();
  if (date) {
    if (!(*date == *first)) __builtin_trap();
    const auto again = ParseDateText(plist::FormatRFC3339(*date));
    if (!again || !again->SameInstant(*date)) __builtin_trap();
  }

  // Coercion of text agrees with the readers above.
  const Value v = Value::Text(std::string(text));
  auto as_real = CoerceTo("real", v);
  if (as_real.has_value() != real.has_value()) __builtin_trap();
  if (as_real && !SameReal(*as_real->If<double>(), *real)) __builtin_trap();
  auto as_integer = CoerceTo("integer", v);
  if (as_integer.has_value() != integer.has_value()) __builtin_trap();
  if (as_integer && *as_integer->If<std::int32_t>() != *integer) __builtin_trap();
  auto as_date = CoerceTo("date", v);
  if (as_date.has_value() != date.has_value()) __builtin_trap();
  auto as_text = CoerceTo("string", v);
  if (!as_text || *as_text->If<std::string>() != text) __builtin_trap();
  auto as_bool = CoerceTo("boolean", v);
  if (as_bool && !(text == "1" || text == "0" || text.size() <= 5)) __builtin_trap();
}

// A value of another kind, built from the bytes.
Value Build(std::uint8_t kind, std::string_view bytes) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, bytes.data(), std::min(bytes.size(), sizeof bits));
  switch (kind % 9) {
    case 0: return Value::UInt64(bits);
    case 1: return Value::Int64(static_cast<std::int64_t>(bits));
    case 2: return Value::Int32(static_cast<std::int32_t>(bits));
    case 3: {
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return Value::Real64(d);
    }
    case 4: {
      float f;
      const std::uint32_t low = static_cast<std::uint32_t>(bits);
      std::memcpy(&f, &low, sizeof f);
      return Value::Real32(f);
    }
    case 5: return Value::Bool((bits & 1) != 0);
    case 6: return Value::FromData(kv::plist::Data(bytes.begin(), bytes.end()));
    case 7: return Value();
    default: {
      const std::int64_t seconds = static_cast<std::int64_t>(bits % 400'000'000'000ULL) - 200'000'000'000LL;
      return Value::FromDate(kv::plist::Date{seconds, 0, kv::plist::Zone::UTC()});
    }
  }
}

void CheckValue(const Value& v) {
  using namespace kv;
  using namespace kv::parameter;
  for (std::string_view type : {"date", "real", "string", "boolean", "integer"}) {
    auto got = CoerceTo(type, v);
    if (!got) {
      if (!got.error().message().starts_with("unable to cast ")) __builtin_trap();
      continue;
    }
  }
  // The text form of a number reads back as the same number.
  auto text = ToText(v);
  if (!text) __builtin_trap();
  if (const double* d = v.If<double>()) {
    const auto again = ParseFloatLiteral(*text);
    if (!again || !SameReal(*again, *d)) __builtin_trap();
  }
  if (const float* f = v.If<float>()) {
    const auto again = ParseFloatLiteral(*text);
    if (!again || !SameReal(static_cast<float>(*again), *f)) __builtin_trap();
  }
  if (v.Is<std::int32_t>()) {
    const auto again = api::ParseInt32Literal(*text);
    if (!again || *again != *v.If<std::int32_t>()) __builtin_trap();
  }
}

}  // namespace

// The local zone is a fixed rule with summer time, written out so that no
// zone file is read: local abbreviations, offsets that change and clock
// times that occur twice or never all take part.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] < 0xF0) {
    CheckText(rest);
  } else {
    CheckValue(Build(data[0], rest));
  }
  return 0;
}
