// Writer of JSON text laid out for people: one member or element per line,
// indented by one tab per level, "name": value with one space, members in
// byte order of their names, {} and [] for empty containers.
#ifndef KV_PLIST_JSON_WRITER_H_
#define KV_PLIST_JSON_WRITER_H_

#include <string>

#include "base/error.h"
#include "plist/value.h"

namespace kv::plist {

// Encodes a value as JSON.
//  - Text: " and \ escaped, \b \f \n \r \t, other control characters as
//    \u00XX; < > & as \u003c \u003e \u0026 and U+2028 U+2029 as \u2028
//    \u2029 (safe to embed in HTML and script); bytes that are not UTF-8
//    become \ufffd.
//  - Integers in decimal; reals as FormatRealECMAScript (real_text.h),
//    32-bit reals with 32-bit shortest digits; booleans; absent as null.
//  - Data as a Base64 string; dates as RFC 3339 strings in their own zone,
//    with a fraction of a second only when it is not zero.
// Fails for an infinite or NaN real ("json: unsupported value: +Inf",
// "-Inf", "NaN"), a date whose year lies outside 0..9999, and containers
// nested more than 512 deep.
[[nodiscard]] Result<std::string> EncodeJSON(const Value& value);

}  // namespace kv::plist

#endif  // KV_PLIST_JSON_WRITER_H_
