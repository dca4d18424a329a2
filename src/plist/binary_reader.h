// Reader of binary property lists, formats "bplist00" and "bplist01".
#ifndef KV_PLIST_BINARY_READER_H_
#define KV_PLIST_BINARY_READER_H_

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "plist/limits.h"
#include "plist/value.h"

namespace kv::plist {

// Decodes a binary property list.
//  - Integers: non-negative values arrive as UInt64. 1-, 2- and 4-byte
//    integers are unsigned; an 8-byte integer with its high bit set is a
//    negative Int64; a 16-byte integer is a negative Int64 when its high
//    8 bytes are all ones (and its low half is negative), a UInt64 when they
//    are zero, and out of range otherwise.
//  - 4-byte reals arrive as Real32, 8-byte reals as Real64.
//  - Dates arrive in UTC, to the nanosecond.
//  - UTF-16 texts become UTF-8 (an unpaired surrogate becomes U+FFFD); ASCII
//    texts are taken byte for byte.
//  - Sets arrive as arrays, uids as UInt64, the null object as absent.
// Malformed input (truncation, a trailer or offset or reference out of
// range, a reference cycle, a count larger than the bytes that follow,
// containers nested more than 512 deep (kMaxNesting), shared containers that would expand
// beyond a bound proportional to the input) fails with a "plist: ..." error.
// With limits.max_value_bytes set, values that would take more than that
// (counted as plist::Budget counts) fail with "plist: decoded values exceed
// the limit of N bytes", however small the input.
[[nodiscard]] Result<Value> DecodeBinary(std::string_view bytes, const DecodeLimits& limits = {});

// Decodes only the entries of the top-level dictionary whose keys are in
// `keys` (a repeated key: the later value), as DecodeBinary would decode
// them; the other entries' values are not read at all, so their errors go
// unnoticed. Fails as DecodeBinary does, and with "plist: top object is not
// a dictionary".
[[nodiscard]] Result<Dict> DecodeBinaryEntries(std::string_view bytes, std::span<const std::string_view> keys,
                                               const DecodeLimits& limits = {});

// Decodes only the value reached from the top object by the keys of `path`
// in turn, each naming an entry of a dictionary (a repeated key: the later
// entry), as DecodeBinary would decode it; nothing else is read but the
// keys of the dictionaries on the way, which count against the limits. An
// empty path is the whole document. Fails as DecodeBinary does, with "plist:
// no entry "K"" when a dictionary lacks the key, and with "plist: the value
// at "K" is not a dictionary" when the path goes on through something else
// ("the top object" for the first key).
[[nodiscard]] Result<Value> DecodeBinaryAt(std::string_view bytes, std::span<const std::string_view> path,
                                           const DecodeLimits& limits = {});

}  // namespace kv::plist

#endif  // KV_PLIST_BINARY_READER_H_
