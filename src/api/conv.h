// Loose conversions of property-list values to integers, shared by reply
// decoding and parameter coercion.
#ifndef KV_API_CONV_H_
#define KV_API_CONV_H_

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "plist/value.h"

namespace kv::api {

// Follows references until it reaches a value that is not one. Property-list
// values never refer to other values, so every value is returned as it is.
const plist::Value& indirect(const plist::Value& v);

// The underscore rule of number literals, integer and floating-point: every
// "_" has a digit right before it and right after it, where a base prefix
// ("0x", "0b", "0o" in either letter case, after an optional sign) counts as
// a digit, and so do the letters a-f after "0x". Nothing else is checked.
bool UnderscoresBetweenDigits(std::string_view s);

// Reads an integer literal of the signed 32-bit range: optional sign, then
// 0x/0X hex, 0b/0B binary, 0o/0O octal, a leading 0 for octal, or decimal;
// single underscores between digits (or after a base prefix). The text is
// not trimmed. The error names the text and the reason.
[[nodiscard]] Result<std::int32_t> ParseInt32Literal(std::string_view text);

// The value as a signed 32-bit integer: absent 0; booleans 1/0; integers
// keep their low 32 bits; reals truncate toward zero (0 for NaN and
// magnitudes of 2^63 or more) and keep their low 32 bits; text is read as an
// integer literal. Anything else, and text that is not a literal, fails with
// "unable to cast %#v of type %T to int".
[[nodiscard]] Result<std::int32_t> toIntE(const plist::Value& v);

}  // namespace kv::api

#endif  // KV_API_CONV_H_
