// Coercion of parameter values to the five named types.
#ifndef KV_PARAMETER_COERCE_H_
#define KV_PARAMETER_COERCE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "plist/value.h"

namespace kv::parameter {

// Splits a parameter name at its first ":" into the name and a type, and
// converts the value to that type with CoerceTo. A name without ":" comes
// back unchanged with the value unchanged. On failure the error is
// CoerceTo's.
[[nodiscard]] Result<std::pair<std::string, plist::Value>> CoerceForKey(std::string_view name,
                                                                        const plist::Value& value);

// Converts a value to one of the types "date", "real", "string", "boolean"
// and "integer" (names compared exactly); any other type fails with
// "unsupported coercion %s".
[[nodiscard]] Result<plist::Value> CoerceTo(std::string_view type, const plist::Value& value);

// The conversions behind CoerceTo. Each fails with "unable to cast %#v of
// type %T to <type>" for a kind it does not take.
//
// To a 64-bit real: reals and integers as numbers, booleans 1 and 0, text as
// a floating-point literal.
[[nodiscard]] Result<double> ToReal(const plist::Value& v);
// To a boolean: booleans; absent is false; the texts 1 t T TRUE true True
// and 0 f F FALSE false False. Other text fails with the parser's message,
// followed by "; " and kBooleanWords.
[[nodiscard]] Result<bool> ToBool(const plist::Value& v);
// The words a boolean is written with, as a failed conversion lists them.
inline constexpr const char* kBooleanWords =
    "a boolean is written 1, t, T, TRUE, true or True, or 0, f, F, FALSE, false or False";
// To text: text, absent as "", booleans, integers in decimal, reals as the
// shortest decimal that reads back the same and never in exponent form,
// data as its bytes, dates in their text form.
[[nodiscard]] Result<std::string> ToText(const plist::Value& v);
// To a date: dates; integers as seconds since 1970 shown in the local zone;
// text in one of the date layouts.
[[nodiscard]] Result<plist::Date> ToDate(const plist::Value& v);

// The plain decimal form of a real: shortest digits, no exponent; "NaN",
// "+Inf", "-Inf".
std::string PlainReal(double v);
std::string PlainReal(float v);

}  // namespace kv::parameter

#endif  // KV_PARAMETER_COERCE_H_
