/*
 * Converts requests to and from dictionaries holding a name and optional parameters. Writing goes
 * through RequestRecord. Reading shares one set of templates for const and mutable values, where
 * the caller's Take decides between copying and moving, and a list read stops at the first bad
 * record.
 */
#include "api/request.h"

#include <utility>

namespace kv::api {
namespace {

// Entries are located without a type check, so callers can tell a missing entry from a mistyped
// one. The pointers lead into the record itself.
template <typename V>
RequestRecordEntries<V> Find(V& record) {
  RequestRecordEntries<V> found;
  auto* d = record.template If<plist::Dict>();
  if (d == nullptr) return found;
  if (auto it = d->find(kRequestKey); it != d->end()) found.request = &it->second;
  if (auto it = d->find(kParametersKey); it != d->end()) found.parameters = &it->second;
  return found;
}

// The index-th record of a list. Shared by the copying and the moving
// reader: V is const plist::Value or plist::Value, and Take copies or moves
// from a V&.
template <typename V, typename Take>
[[nodiscard]] Result<Request> FromRecord(V& element, std::size_t i, Take take) {
  // Find gives the same result for a non-dictionary as for an empty dictionary, so the kind is
  // checked first.
  if (!element.template Is<plist::Dict>()) {
    return Fail(RecordMismatch("request record " + std::to_string(i), "a dictionary", element));
  }
  const RequestRecordEntries<V> record = Find(element);
  Request r;
  // A missing name is accepted and leaves the default; only an entry that is present but not text
  // fails.
  if (record.request != nullptr) {
    auto* name = record.Name();
    if (name == nullptr) {
      return Fail(RecordMismatch("request record " + std::to_string(i) + " \"request\"", "text", *record.request));
    }
    r.request = take(*name);
  }
  if (record.parameters != nullptr) {
    auto* parameters = record.Parameters();
    if (parameters == nullptr) {
      return Fail(RecordMismatch("request record " + std::to_string(i) + " \"parameters\"", "a dictionary",
                           *record.parameters));
    }
    r.parameters = take(*parameters);
  }
  return r;
}

template <typename V, typename Take>
[[nodiscard]] Result<std::vector<Request>> Requests(V& v, Take take) {
  auto* array = v.template If<plist::Array>();
  if (array == nullptr) return Fail(RecordMismatch("the request list", "an array", v));
  std::vector<Request> out;
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    Result<Request> r = FromRecord((*array)[i], i, take);
    if (!r) return Fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace

// Absent and empty parameters both give null, so ToValue writes no "parameters" entry for either,
// and an empty dictionary reads back as absent.
const plist::Dict* StoredParameters(const Request& r) {
  return r.parameters && !r.parameters->empty() ? &*r.parameters : nullptr;
}

Error RecordMismatch(const std::string& where, const char* want, const plist::Value& got) {
  return Error("type mismatch: " + where + " must be " + want + ", not " + plist::KindName(got));
}

plist::Value RequestRecord(std::string_view name, const plist::Dict* parameters) {
  if (parameters != nullptr) return RequestRecord(name, plist::Dict(*parameters));
  return plist::Value::FromDict({{std::string(kRequestKey), plist::Value::Text(std::string(name))}});
}

plist::Value RequestRecord(std::string_view name, plist::Dict&& parameters) {
  return plist::Value::FromDict({{std::string(kRequestKey), plist::Value::Text(std::string(name))},
                                 {std::string(kParametersKey), plist::Value::FromDict(std::move(parameters))}});
}

plist::Value ToValue(const Request& r) { return RequestRecord(r.request, StoredParameters(r)); }

plist::Value ToValue(const std::vector<Request>& list) {
  plist::Array a;
  a.reserve(list.size());
  for (const Request& r : list) a.push_back(ToValue(r));
  return plist::Value::FromArray(std::move(a));
}

RequestRecordEntries<const plist::Value> FindRequestRecord(const plist::Value& record) { return Find(record); }

RequestRecordEntries<plist::Value> FindRequestRecord(plist::Value& record) { return Find(record); }

Result<std::vector<Request>> RequestsFromValue(const plist::Value& v) {
  // decltype(auto) returns a reference, so the only copy is the assignment into the Request.
  return Requests(v, [](const auto& x) -> decltype(auto) { return x; });
}

Result<std::vector<Request>> RequestsFromValue(plist::Value&& v) {
  // As a named variable v is an lvalue, so V is the non-const Value and its contents can be moved
  // out. If record 2 fails, records 0 and 1 have already been moved from.
  return Requests(v, [](auto& x) -> decltype(auto) { return std::move(x); });
}

// The index serves only to name the record in an error.
Result<Request> RequestFromValue(plist::Value&& record, std::size_t index) {
  return FromRecord(record, index, [](auto& x) -> decltype(auto) { return std::move(x); });
}

}  // namespace kv::api
