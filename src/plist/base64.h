// Standard Base64 (RFC 4648 alphabet with "=" padding) for the data values
// of the XML property-list and JSON forms.
#ifndef KV_PLIST_BASE64_H_
#define KV_PLIST_BASE64_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "plist/value.h"

namespace kv::plist {

// Appends the Base64 text of the bytes, on one line, padded with "=".
void AppendBase64(std::string* out, const Data& data);

// Decodes Base64 text. ASCII whitespace anywhere is skipped (property lists
// wrap long data across lines); the padding may be left out. Any other
// character outside the alphabet, "=" before the end, or a length that
// leaves a single character in the last group fails.
[[nodiscard]] Result<Data> DecodeBase64(std::string_view text);

}  // namespace kv::plist

#endif  // KV_PLIST_BASE64_H_
