// Reading the value half of a name=value parameter: plain text, or a source
// written (kind:link).
#ifndef KV_PARAMETER_PREPROCESS_H_
#define KV_PARAMETER_PREPROCESS_H_

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "plist/value.h"

namespace kv::parameter {

// Text that starts with "(" and ends with ")" and has a ":" inside names a
// source: kind, the first ":", then a link (which may hold more colons and
// parentheses). Kinds, compared exactly:
//   raw    the link itself as text; nothing is read;
//   text   the content the link names, as text;
//   json   the content decoded as one JSON document;
//   plist  the content decoded as a property list in any of its forms.
// Any other kind reads the link all the same and then yields the whole text
// unchanged. Text that is no source is returned as it stands. Errors of
// reading and decoding are returned unchanged.
[[nodiscard]] Result<plist::Value> Preprocess(std::string_view text);

// Reads the content a link names, given the link and the kind; getLink is
// the one kvctl uses.
using LinkReader = std::function<Result<std::string>(std::string_view link, std::string_view kind)>;

// As above, with the content read by the reader given.
[[nodiscard]] Result<plist::Value> Preprocess(std::string_view text, const LinkReader& read);

}  // namespace kv::parameter

#endif  // KV_PARAMETER_PREPROCESS_H_
