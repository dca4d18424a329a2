// Response: the decoded reply to one request.
#ifndef KV_API_RESPONSE_H_
#define KV_API_RESPONSE_H_

#include <optional>

#include "api/status.h"
#include "base/error.h"
#include "plist/value.h"

namespace kv::api {

struct Response {
  Status status;
  std::optional<plist::Value> response;  // the reply's "response" entry, any kind
  std::optional<plist::Dict> detail;     // the reply's "detail" entry
};

// Decodes the contents of one reply message. Fails, in this order of checks,
// when the contents are not a dictionary, have no "status", have a status
// that is not an integer, or have a "detail" that is not a dictionary.
[[nodiscard]] Result<Response> NewResponse(const plist::Value& contents);

}  // namespace kv::api

#endif  // KV_API_RESPONSE_H_
