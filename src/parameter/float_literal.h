// Reading of floating-point literals, the text form that "real" coercion
// accepts.
#ifndef KV_PARAMETER_FLOAT_LITERAL_H_
#define KV_PARAMETER_FLOAT_LITERAL_H_

#include <optional>
#include <string_view>

namespace kv::parameter {

// Reads a floating-point literal as a 64-bit real:
//  - an optional sign, then a decimal number (digits with an optional
//    fraction, at least one digit, an optional exponent "e"/"E" with an
//    optional sign and digits), or a hexadecimal number ("0x"/"0X", hex
//    digits with an optional fraction, a mandatory binary exponent "p"/"P");
//  - or the words inf and infinity with an optional sign, or nan, in any
//    letter case.
// Single underscores may stand between digits (a base prefix counts as a
// digit). The text is not trimmed. Returns nothing for text that is not such
// a literal and for values too large for a 64-bit real; values too small
// round to zero or a subnormal.
std::optional<double> ParseFloatLiteral(std::string_view text);

}  // namespace kv::parameter

#endif  // KV_PARAMETER_FLOAT_LITERAL_H_
