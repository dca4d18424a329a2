/*
 * Wraps one round's items, taken by value, as the only parameter of a request.
 */
#include "api/conversation.h"

#include <utility>

#include "api/request.h"

namespace kv::api {

plist::Value ConverseRequest(plist::Array items) {
  return RequestRecord(kConverseRequest, plist::Dict{{"items", plist::Value::FromArray(std::move(items))}});
}

}  // namespace kv::api
