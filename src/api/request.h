// Request: one request to the daemon, a name in the daemon's dotted
// vocabulary and its named parameters.
#ifndef KV_API_REQUEST_H_
#define KV_API_REQUEST_H_

#include <optional>
#include <string>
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

// The record form: "request" and, when the dictionary is not empty,
// "parameters".
plist::Value ToValue(const Request& r);
plist::Value ToValue(const std::vector<Request>& list);

// Reads a list of request records: an array of dictionaries whose
// "request" is text (missing: the empty name) and whose "parameters", when
// present, is a dictionary. Other keys are ignored. Any other shape fails
// with a type-mismatch error naming what was found.
Result<std::vector<Request>> RequestsFromValue(const plist::Value& v);
// As above, taking the names and parameters out of the value instead of
// copying them; the value is left in a valid but unspecified state.
Result<std::vector<Request>> RequestsFromValue(plist::Value&& v);

}  // namespace kv::api

#endif  // KV_API_REQUEST_H_
