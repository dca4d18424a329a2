// GNUstep's typed values in text property lists: <*I-12> (an integer),
// <*R1.5> (a real), <*BY> and <*BN> (booleans) and
// <*D2024-03-01 09:30:00 +0000> (a date), the body after the type letter read
// into its value.
#ifndef KV_PLIST_TEXT_TYPED_H_
#define KV_PLIST_TEXT_TYPED_H_

#include <string_view>

#include "plist/value.h"

namespace kv::plist {

// True for the type letters I, R, B and D.
[[nodiscard]] bool IsTypedValueType(char type);

// Reads the body of a typed value of one of those types into *out: for I a
// decimal integer with an optional sign (negative as Int64, else UInt64),
// for R a decimal real (Real64), for B Y or N, for D a date with a numeric
// offset (in UTC). False, leaving *out alone, when the body is not such a
// value.
[[nodiscard]] bool ReadTypedValue(char type, std::string_view body, Value* out);

}  // namespace kv::plist

#endif  // KV_PLIST_TEXT_TYPED_H_
