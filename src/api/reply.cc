/*
 * Builds each reply as a dictionary around a "status" entry; an empty reason adds no "detail" key
 * at all, so the reader finds none rather than an empty one.
 */
#include "api/reply.h"

namespace kv::api {

using plist::Dict;
using plist::Value;

Value StatusReply(Status status, const std::string& reason) {
  Dict d{{"status", Value::Integer(status.value)}};
  if (!reason.empty()) d.emplace("detail", Value::FromDict({{"reason", Value::Text(reason)}}));
  return Value::FromDict(std::move(d));
}

Value SuccessReply(Value response) {
  return Value::FromDict({{"status", Value::UInt64(0)}, {"response", std::move(response)}});
}

Value DoneReply() { return Value::FromDict({{"status", Value::UInt64(0)}}); }

}  // namespace kv::api
