// Writer of binary property lists ("bplist00"): header, object table,
// offset table and 32-byte trailer, with the narrowest offset and object
// reference widths that fit. Equal texts (values and keys) are stored once.
#ifndef KV_PLIST_BINARY_WRITER_H_
#define KV_PLIST_BINARY_WRITER_H_

#include <string>

#include "base/error.h"
#include "plist/value.h"

namespace kv::plist {

// Encodes a value as a binary property list.
//  - Integers: unsigned values above the signed 64-bit range take 16 bytes,
//    negative values 8 bytes in two's complement, others the narrowest of 1,
//    2, 4 or 8 bytes.
//  - Reals: 32-bit reals take 4 bytes, 64-bit reals 8.
//  - Dates: 8-byte real seconds since 2001-01-01T00:00:00Z.
//  - Text: ASCII when every byte is below 0x80, else UTF-16 (bytes that are
//    not UTF-8 become U+FFFD).
// Fails with "plist: a null value has no property-list form" for an absent
// value anywhere in the tree, and for containers nested more than 512 deep
// (the depth the readers accept).
[[nodiscard]] Result<std::string> EncodeBinary(const Value& value);

}  // namespace kv::plist

#endif  // KV_PLIST_BINARY_WRITER_H_
