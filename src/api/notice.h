// Observer notices: the daemon's "observer.observe" requests, which tell a
// client that a variable it observes has changed.
#ifndef KV_API_NOTICE_H_
#define KV_API_NOTICE_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "plist/value.h"

namespace kv::api {

inline constexpr std::string_view kObserveRequest = "observer.observe";

// Reads the contents of a daemon-initiated request: the name of the
// variable an observer notice is about; none for another request. Fails for
// contents that are no request record (no text "request" entry), and for a
// notice without a text "variable" among dictionary parameters.
[[nodiscard]] Result<std::optional<std::string>> ReadNotice(const plist::Value& contents);

}  // namespace kv::api

#endif  // KV_API_NOTICE_H_
