// Reader of JSON documents into the property-list value model.
#ifndef KV_PLIST_JSON_READER_H_
#define KV_PLIST_JSON_READER_H_

#include <string_view>

#include "base/error.h"
#include "plist/value.h"

namespace kv::plist {

// Decodes exactly one JSON document (RFC 8259; whitespace around it is
// allowed, anything else after it fails):
//  - objects become dictionaries (a repeated name: the later value wins),
//    arrays arrays, strings text, true and false booleans, null absent;
//  - every number becomes a 64-bit real, integers included (an integer
//    beyond 2^53 becomes its nearest real); a number too large for a
//    64-bit real fails.
// Invalid UTF-8 or an unpaired surrogate escape in a string, and containers
// nested more than 512 deep, fail with a "json: ..." error.
[[nodiscard]] Result<Value> DecodeJSON(std::string_view text);

}  // namespace kv::plist

#endif  // KV_PLIST_JSON_READER_H_
