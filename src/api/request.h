// Request: one request to the daemon, a name in the daemon's dotted
// vocabulary and its named parameters; and its record form, the one place
// that knows it: a dictionary with the name as "request" and the
// parameters as "parameters". Messages, the daemon's requests to the client
// and file configurations all carry requests as records.
#ifndef KV_API_REQUEST_H_
#define KV_API_REQUEST_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "plist/value.h"

namespace kv::api {

struct Request {
  std::string request;  // serialised as "request"
  // Serialised as "parameters". Requests made from the command line always
  // have a dictionary, possibly empty; one read from a file has none when
  // the file gives no parameters.
  std::optional<plist::Dict> parameters;

  friend bool operator==(const Request&, const Request&) = default;
};

// The record's keys.
inline constexpr std::string_view kRequestKey = "request";
inline constexpr std::string_view kParametersKey = "parameters";

// A record with the name and, when given, the parameters, empty or not: the
// form a request takes in a message.
plist::Value RequestRecord(std::string_view name, const plist::Dict* parameters);
// As above, with parameters, taking them instead of copying them.
plist::Value RequestRecord(std::string_view name, plist::Dict&& parameters);

// The record form of a stored request: "request" and, when the dictionary is
// not empty, "parameters".
plist::Value ToValue(const Request& r);
plist::Value ToValue(const std::vector<Request>& list);

// The entries of a record as found, unchecked: V is plist::Value or
// const plist::Value.
template <typename V>
struct RequestRecordEntries {
  V* request = nullptr;     // the "request" entry, when there
  V* parameters = nullptr;  // the "parameters" entry, when there

  // The name, when the entry is there and text.
  auto* Name() const { return request != nullptr ? request->template If<std::string>() : nullptr; }
  // The parameters, when the entry is there and a dictionary.
  auto* Parameters() const { return parameters != nullptr ? parameters->template If<plist::Dict>() : nullptr; }
};

// Finds the entries of a record; none when the value is not a dictionary.
RequestRecordEntries<const plist::Value> FindRequestRecord(const plist::Value& record);
RequestRecordEntries<plist::Value> FindRequestRecord(plist::Value& record);

// The parameters a stored request's record carries: none when empty.
const plist::Dict* StoredParameters(const Request& r);

// The error for a part of a request list of the wrong kind: "type mismatch:
// <where> must be <want>, not <got's kind>".
Error RecordMismatch(const std::string& where, const char* want, const plist::Value& got);

// Reads a list of request records: an array of dictionaries whose
// "request" is text (missing: the empty name) and whose "parameters", when
// present, is a dictionary. Other keys are ignored. Any other shape fails
// with a type-mismatch error naming what was found.
[[nodiscard]] Result<std::vector<Request>> RequestsFromValue(const plist::Value& v);
// As above, taking the names and parameters out of the value instead of
// copying them; the value is left in a valid but unspecified state.
[[nodiscard]] Result<std::vector<Request>> RequestsFromValue(plist::Value&& v);

// The index-th record of a list alone, read as RequestsFromValue reads it
// and failing as it fails there, taking from the value as the moving
// RequestsFromValue does.
[[nodiscard]] Result<Request> RequestFromValue(plist::Value&& record, std::size_t index);

}  // namespace kv::api

#endif  // KV_API_REQUEST_H_
