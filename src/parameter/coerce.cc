/*
 * Converts a dynamically typed value to a type chosen by name or by a direct call. CoerceForKey
 * splits off the type and passes it to CoerceTo, which runs the matching converter and wraps the
 * plain result in a Value again; integers go to api::toIntE instead of a converter here. The four
 * converters first pass their argument through api::indirect and choose by the kind of what that
 * returns, so their cast errors describe that value and not the argument. Errors are handed up
 * unchanged, and this code keeps no state of its own between calls.
 */
#include "parameter/coerce.h"

#include <charconv>
#include <cmath>
#include <string>

#include "api/conv.h"
#include "parameter/date_layouts.h"
#include "parameter/float_literal.h"

namespace kv::parameter {
namespace {

using plist::Kind;
using plist::Value;

// The target is the name the message shows, which differs from the coercion's name: "real" reports
// float64 and "date" reports Time.
std::unexpected<Error> CastError(const Value& v, std::string_view to) {
  return Fail("unable to cast " + plist::Literal(v) + " of type " + plist::KindName(v) + " to " + std::string(to));
}

// Plain decimal notation with the shortest digits that read back the same
// number: the digits of the shortest scientific form, the decimal point
// moved into place and zeros filled in.
template <typename F>
std::string Plain(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision argument, to_chars writes the fewest digits that read back as the same F,
  // so 0.1f gives 1e-01 and not the longer digits of its double.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";  // not reached: 64 bytes fit every real
  const std::string_view text(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  // The exponent carries a sign and may have a leading zero; stoi takes both, so "-07" becomes -7.
  const int exponent = std::stoi(std::string(text.substr(e + 1)));
  std::string out;
  // The sign is taken off first so that zeros are filled in after it. Negative zero keeps its sign
  // and comes out as "-0".
  if (!mantissa.empty() && mantissa[0] == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  // One digit stands before the point in scientific form, hence the 1. For 1.5e-7 the digits are
  // "15" and point is -6, giving "0.", six zeros and "15".
  const int point = exponent + 1;  // digits before the decimal point
  const int count = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= count) {
    // For 1e21 there is one digit and point is 22, so 21 zeros follow. A whole number gets no
    // decimal point: 42 stays "42".
    out += digits + std::string(static_cast<std::size_t>(point - count), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace

std::string PlainReal(double v) { return Plain(v); }
// Kept apart from the double overload because widening first would turn 0.1f into
// 0.10000000149011612.
std::string PlainReal(float v) { return Plain(v); }

Result<double> ToReal(const Value& value) {
  const Value& v = api::indirect(value);
  switch (v.kind()) {
    case Kind::kReal64:
      return *v.If<double>();
    case Kind::kReal32:
      return static_cast<double>(*v.If<float>());
    case Kind::kUInt64:
      return static_cast<double>(*v.If<std::uint64_t>());
    case Kind::kInt64:
      return static_cast<double>(*v.If<std::int64_t>());
    case Kind::kInt32:
      return static_cast<double>(*v.If<std::int32_t>());
    case Kind::kBool:
      return *v.If<bool>() ? 1.0 : 0.0;
    case Kind::kText:
      // The parser's own reason is dropped; text it refuses gets the same cast error as an
      // unsuitable kind.
      if (auto d = ParseFloatLiteral(*v.If<std::string>())) return *d;
      return CastError(v, "float64");
    default:
      return CastError(v, "float64");
  }
}

Result<bool> ToBool(const Value& value) {
  const Value& v = api::indirect(value);
  if (v.IsAbsent()) return false;
  // Only a real boolean passes here. Numbers fall through to the cast error, even 1 and 0.
  if (const bool* b = v.If<bool>()) return *b;
  if (const std::string* s = v.If<std::string>()) {
    if (*s == "1" || *s == "t" || *s == "T" || *s == "TRUE" || *s == "true" || *s == "True") return true;
    if (*s == "0" || *s == "f" || *s == "F" || *s == "FALSE" || *s == "false" || *s == "False") return false;
    return Fail("parsing " + plist::Quote(*s) + ": invalid syntax; " + kBooleanWords);
  }
  return CastError(v, "bool");
}

Result<std::string> ToText(const Value& value) {
  const Value& v = api::indirect(value);
  switch (v.kind()) {
    case Kind::kText:
      return *v.If<std::string>();
    case Kind::kAbsent:
      return std::string();
    case Kind::kBool:
      return std::string(*v.If<bool>() ? "true" : "false");
    case Kind::kUInt64:
      return std::to_string(*v.If<std::uint64_t>());
    case Kind::kInt64:
      return std::to_string(*v.If<std::int64_t>());
    case Kind::kInt32:
      return std::to_string(*v.If<std::int32_t>());
    case Kind::kReal64:
      return PlainReal(*v.If<double>());
    case Kind::kReal32:
      return PlainReal(*v.If<float>());
    case Kind::kData: {
      const plist::Data& d = *v.If<plist::Data>();
      // Built from a range, so zero bytes inside the data are kept and no encoding is checked.
      return std::string(d.begin(), d.end());
    }
    case Kind::kDate:
      return plist::FormatDateText(*v.If<plist::Date>());
    default:
      return CastError(v, "string");
  }
}

Result<plist::Date> ToDate(const Value& value) {
  const Value& v = api::indirect(value);
  const auto seconds = [](std::int64_t s) { return plist::Date{s, 0, plist::Zone::Local()}; };
  switch (v.kind()) {
    case Kind::kDate:
      return *v.If<plist::Date>();
    case Kind::kUInt64:
      // Values beyond the signed range wrap, as a 64-bit seconds count does.
      return seconds(static_cast<std::int64_t>(*v.If<std::uint64_t>()));
    case Kind::kInt64:
      return seconds(*v.If<std::int64_t>());
    case Kind::kInt32:
      return seconds(*v.If<std::int32_t>());
    case Kind::kText:
      // A parse failure keeps ParseDateText's own message and does not get the cast wording.
      return ParseDateText(*v.If<std::string>());
    default:
      return CastError(v, "Time");
  }
}

Result<Value> CoerceTo(std::string_view type, const Value& value) {
  if (type == "date") {
    auto d = ToDate(value);
    if (!d) return Fail(d.error());
    return Value::FromDate(*d);
  }
  if (type == "real") {
    auto r = ToReal(value);
    if (!r) return Fail(r.error());
    return Value::Real64(*r);
  }
  if (type == "string") {
    auto s = ToText(value);
    if (!s) return Fail(s.error());
    return Value::Text(std::move(*s));
  }
  if (type == "boolean") {
    auto b = ToBool(value);
    if (!b) return Fail(b.error());
    return Value::Bool(*b);
  }
  if (type == "integer") {
    auto i = api::toIntE(value);
    if (!i) return Fail(i.error());
    return Value::Int32(*i);
  }
  return Fail("unsupported coercion " + std::string(type));
}

Result<std::pair<std::string, Value>> CoerceForKey(std::string_view name, const Value& value) {
  // Only the first colon counts: "a:b:c" asks for type "b:c", and "n:" for an empty type; CoerceTo
  // refuses both.
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return std::pair{std::string(name), value};
  auto converted = CoerceTo(name.substr(colon + 1), value);
  if (!converted) return Fail(converted.error());
  return std::pair{std::string(name.substr(0, colon)), std::move(*converted)};
}

}  // namespace kv::parameter
