// ParsedRequest: the name and parameters of a request message's contents, as
// kvd-sim reads them before answering.
#ifndef KV_KVD_SIM_PARSED_REQUEST_H_
#define KV_KVD_SIM_PARSED_REQUEST_H_

#include <optional>
#include <string>
#include <string_view>

#include "plist/limits.h"
#include "plist/value.h"

namespace kv::kvdsim {

struct ParsedRequest {
  std::string name;
  plist::Dict parameters;  // empty when the request has none
};

// The request in the contents of a message: a dictionary whose "request" is
// text and whose "parameters", when present, is a dictionary. Empty for
// anything else (a malformed request).
std::optional<ParsedRequest> ParseRequest(const plist::Value& contents);

// The request name of the whole frame in `frame` (its contents' "request"),
// read from a binary body without decoding anything else, the keys on the
// way counting against the limits. Empty when the body is in another form or
// the name cannot be read so (it is not text, or it lies beyond the limits).
std::optional<std::string> PeekRequestName(std::string_view frame, const plist::DecodeLimits& limits);

// The parameter named `key`; nullptr when there is none. The pointer lives
// as long as the dictionary.
const plist::Value* Parameter(const plist::Dict& parameters, std::string_view key);

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_PARSED_REQUEST_H_
