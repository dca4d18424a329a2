#include "api/request.h"

namespace kv::api {
namespace {

Error Mismatch(const std::string& where, const char* want, const plist::Value& got) {
  return Error("type mismatch: " + where + " must be " + want + ", not " + plist::KindName(got));
}

}  // namespace

plist::Value ToValue(const Request& r) {
  plist::Dict d{{"request", plist::Value::Text(r.request)}};
  if (r.parameters && !r.parameters->empty()) d.emplace("parameters", plist::Value::FromDict(*r.parameters));
  return plist::Value::FromDict(std::move(d));
}

plist::Value ToValue(const std::vector<Request>& list) {
  plist::Array a;
  a.reserve(list.size());
  for (const Request& r : list) a.push_back(ToValue(r));
  return plist::Value::FromArray(std::move(a));
}

Result<std::vector<Request>> RequestsFromValue(const plist::Value& v) {
  const auto* array = v.If<plist::Array>();
  if (array == nullptr) return Fail(Mismatch("the request list", "an array", v));
  std::vector<Request> out;
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    const std::string where = "request record " + std::to_string(i);
    const auto* record = (*array)[i].If<plist::Dict>();
    if (record == nullptr) return Fail(Mismatch(where, "a dictionary", (*array)[i]));
    Request r;
    if (auto it = record->find("request"); it != record->end()) {
      const auto* name = it->second.If<std::string>();
      if (name == nullptr) return Fail(Mismatch(where + " \"request\"", "text", it->second));
      r.request = *name;
    }
    if (auto it = record->find("parameters"); it != record->end()) {
      const auto* parameters = it->second.If<plist::Dict>();
      if (parameters == nullptr) return Fail(Mismatch(where + " \"parameters\"", "a dictionary", it->second));
      r.parameters = *parameters;
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace kv::api
