// ParsedRequest: the name and parameters of a request message's contents, as
// kvd-sim reads them before answering.
#ifndef KV_KVD_SIM_PARSED_REQUEST_H_
#define KV_KVD_SIM_PARSED_REQUEST_H_

#include <optional>
#include <string>
#include <string_view>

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

// The parameter named `key`; nullptr when there is none. The pointer lives
// as long as the dictionary.
const plist::Value* Parameter(const plist::Dict& parameters, std::string_view key);

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_PARSED_REQUEST_H_
