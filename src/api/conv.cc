/*
 * Turns a loosely typed property-list value into a signed 32-bit integer by switching on its kind.
 * Numbers wrap to their low 32 bits, while text goes through the literal parser, which checks the
 * range instead of wrapping. The parser applies the underscore rule only after it has skipped an
 * underscore. The parser's own reason is dropped by the conversion, which gives the same cast
 * error for bad text and for unsupported kinds.
 */
#include "api/conv.h"

#include <cmath>

namespace kv::api {
namespace {

// 99 exceeds every base used here, so the single test "d >= base" refuses both foreign characters
// and digits too large for the base.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

std::int32_t Low32(std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

Error CastError(const plist::Value& v) {
  return Error("unable to cast " + plist::Literal(v) + " of type " + plist::KindName(v) + " to int");
}

}  // namespace

const plist::Value& indirect(const plist::Value& v) { return v; }

bool UnderscoresBetweenDigits(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  std::size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && std::string_view("bBoOxX").find(s[1]) != std::string_view::npos) {
    i = 2;
    saw = '0';
    hex = s[1] == 'x' || s[1] == 'X';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && DigitValue(c) < 16)) {
      saw = '0';
    } else if (c == '_') {
      // The start state fails here too, so a leading underscore is refused like a doubled one.
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

Result<std::int32_t> ParseInt32Literal(std::string_view text) {
  const auto fail = [&](const char* why) {
    return Fail("parsing " + plist::Quote(text) + ": " + why);
  };
  std::string_view s = text;
  if (s.empty()) return fail("invalid syntax");
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return fail("invalid syntax");
  }
  int base = 10;
  if (s[0] == '0') {
    // A bare "0x" is too short for this branch and falls to octal, where 'x' has the value 33 and
    // is refused.
    if (s.size() >= 3 && (s[1] == 'x' || s[1] == 'X')) {
      base = 16, s.remove_prefix(2);
    } else if (s.size() >= 3 && (s[1] == 'b' || s[1] == 'B')) {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && (s[1] == 'o' || s[1] == 'O')) {
      base = 8, s.remove_prefix(2);
    } else {
      // For "0" alone nothing is left to read, and n stays 0.
      base = 8, s.remove_prefix(1);
    }
  }
  std::uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    const int d = DigitValue(c);
    if (d >= base) return fail("invalid syntax");
    n = n * base + d;
    // Checked after each digit, so n is at most 2^31 before the next multiplication and cannot
    // overflow 64 bits. 2^31 itself passes for the sake of -2147483648.
    if (n > (1ULL << 31)) return fail("value out of range");
  }
  // Takes the whole text, not s: in "0_7" the stripped zero is the digit before the underscore.
  if (underscores && !UnderscoresBetweenDigits(text)) return fail("invalid syntax");
  if (!negative && n > 0x7FFFFFFFULL) return fail("value out of range");
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(n)) : static_cast<std::int32_t>(n);
}

Result<std::int32_t> toIntE(const plist::Value& value) {
  const plist::Value& v = indirect(value);
  switch (v.kind()) {
    case plist::Kind::kAbsent:
      return 0;
    case plist::Kind::kBool:
      return *v.If<bool>() ? 1 : 0;
    case plist::Kind::kUInt64:
      return Low32(*v.If<std::uint64_t>());
    case plist::Kind::kInt64:
      return Low32(static_cast<std::uint64_t>(*v.If<std::int64_t>()));
    case plist::Kind::kInt32:
      return *v.If<std::int32_t>();
    case plist::Kind::kReal64:
    case plist::Kind::kReal32: {
      const double d = v.Is<double>() ? *v.If<double>() : static_cast<double>(*v.If<float>());
      // Converting NaN or an out-of-range double to int64_t is undefined, so these are answered
      // before the cast.
      if (std::isnan(d) || std::fabs(d) >= 9223372036854775808.0) return 0;
      return Low32(static_cast<std::uint64_t>(static_cast<std::int64_t>(d)));
    }
    case plist::Kind::kText: {
      auto n = ParseInt32Literal(*v.If<std::string>());
      if (!n) return Fail(CastError(v));
      return *n;
    }
    default:
      return Fail(CastError(v));
  }
}

}  // namespace kv::api
