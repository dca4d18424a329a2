/*
 * Sorts the contents of a daemon request into a variable name, no notice at all, or an error.
 */
#include "api/notice.h"

#include "api/request.h"

namespace kv::api {

Result<std::optional<std::string>> ReadNotice(const plist::Value& contents) {
  const auto record = FindRequestRecord(contents);
  const std::string* name = record.Name();
  if (name == nullptr) return Fail("daemon request without a name");
  // Tested before the parameters, so another request yields none even when its parameters are
  // missing or malformed.
  if (*name != kObserveRequest) return std::nullopt;
  const plist::Dict* parameters = record.Parameters();
  if (parameters == nullptr) return Fail("observer notice without parameters");
  auto v = parameters->find("variable");
  const std::string* variable = v == parameters->end() ? nullptr : v->second.If<std::string>();
  if (variable == nullptr) return Fail("observer notice without a variable");
  return *variable;
}

}  // namespace kv::api
