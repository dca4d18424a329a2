// Reader of the old-style text property lists: OpenStep and its GNUstep
// extension.
#ifndef KV_PLIST_TEXT_READER_H_
#define KV_PLIST_TEXT_READER_H_

#include <string_view>

#include "base/error.h"
#include "plist/limits.h"
#include "plist/value.h"

namespace kv::plist {

// Decodes an OpenStep or GNUstep text property list:
//  - "quoted" or 'quoted' strings with the escapes \a \b \f \n \r \t \v
//    \" \' \\, \Uxxxx (1 to 4 hex digits, surrogate pairs joined) and octal
//    \ooo (a code point up to U+00FF); unquoted strings of
//    [A-Za-z0-9_$+/:.-]; every such scalar arrives as text;
//  - <hex data> with optional blanks between the digits;
//  - ( a, b, c ) arrays, a trailing comma allowed;
//  - { key = value; ... } dictionaries, the last ';' optional;
//  - GNUstep typed values: <*I-12> integer (negative as Int64, else
//    UInt64), <*R1.5> real (Real64), <*BY> / <*BN> boolean,
//    <*D2024-03-01 09:30:00 +0000> date (in UTC), their bodies read by
//    text_typed.h;
//  - // and /* */ comments anywhere blanks may stand, and a UTF-8
//    byte-order mark at the start;
//  - at top level, the "strings file" form: key = value; pairs without the
//    braces.
// Malformed input, an empty document, trailing text and nesting deeper
// than 512 containers fail with a "plist: ..." error naming the line.
// With limits.max_value_bytes set, values that would take more than that
// fail with "plist: decoded values exceed the limit of N bytes".
[[nodiscard]] Result<Value> DecodeText(std::string_view text, const DecodeLimits& limits = {});

}  // namespace kv::plist

#endif  // KV_PLIST_TEXT_READER_H_
