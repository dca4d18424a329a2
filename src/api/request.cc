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

namespace {

// Shared by the copying and the moving reader: V is const plist::Value or
// plist::Value, and Take copies or moves from a V&.
template <typename V, typename Take>
Result<std::vector<Request>> Requests(V& v, Take take) {
  auto* array = v.template If<plist::Array>();
  if (array == nullptr) return Fail(Mismatch("the request list", "an array", v));
  std::vector<Request> out;
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    auto* record = (*array)[i].template If<plist::Dict>();
    if (record == nullptr) return Fail(Mismatch("request record " + std::to_string(i), "a dictionary", (*array)[i]));
    Request r;
    if (auto it = record->find("request"); it != record->end()) {
      auto* name = it->second.template If<std::string>();
      if (name == nullptr) return Fail(Mismatch("request record " + std::to_string(i) + " \"request\"", "text", it->second));
      r.request = take(*name);
    }
    if (auto it = record->find("parameters"); it != record->end()) {
      auto* parameters = it->second.template If<plist::Dict>();
      if (parameters == nullptr) {
        return Fail(Mismatch("request record " + std::to_string(i) + " \"parameters\"", "a dictionary", it->second));
      }
      r.parameters = take(*parameters);
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

Result<std::vector<Request>> RequestsFromValue(const plist::Value& v) {
  return Requests(v, [](const auto& x) -> decltype(auto) { return x; });
}

Result<std::vector<Request>> RequestsFromValue(plist::Value&& v) {
  return Requests(v, [](auto& x) -> decltype(auto) { return std::move(x); });
}

}  // namespace kv::api
