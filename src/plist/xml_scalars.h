// The text of the XML property list's numbers and dates: the integer of an
// <integer> element, the floating-point number of a <real> and the instant
// of a <date>. Each reads an element's whole text, whitespace around it
// allowed, and fails on anything more or less.
#ifndef KV_PLIST_XML_SCALARS_H_
#define KV_PLIST_XML_SCALARS_H_

#include <string_view>

#include "plist/date.h"
#include "plist/value.h"

namespace kv::plist {

enum class XMLIntegerText { kValid, kInvalid, kOutOfRange };

// Decimal or 0x hexadecimal with an optional sign. Negative values arrive
// as Int64 ("-0" included), others as UInt64; kOutOfRange for a negative
// value below the smallest Int64, kInvalid for any other text that is not
// such an integer (an unsigned value above the largest UInt64 included).
[[nodiscard]] XMLIntegerText ParseXMLInteger(std::string_view text, Value* out);

// A decimal or hexadecimal floating-point number, inf, infinity (either
// with a sign) or nan, letter case ignored. Underflow reads as the nearest
// value (zero or a subnormal); overflow fails.
[[nodiscard]] bool ParseXMLReal(std::string_view text, double* out);

// YYYY[-MM[-DD[Thh[:mm[:ss[.fraction]]]]]] then Z or ±hh:mm. The year may
// also take the wider form the writer gives years outside 0 to 9999. Dates
// with Z, or an offset of zero, arrive in UTC, others in a fixed unnamed
// zone.
[[nodiscard]] bool ParseXMLDate(std::string_view text, Date* out);

}  // namespace kv::plist

#endif  // KV_PLIST_XML_SCALARS_H_
