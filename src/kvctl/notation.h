// Request notation: the arguments after the options, turned into requests.
#ifndef KV_KVCTL_NOTATION_H_
#define KV_KVCTL_NOTATION_H_

#include <string>
#include <vector>

#include "api/request.h"
#include "base/error.h"
#include "parameter/preprocess.h"

namespace kv::kvctl {

// A name without "=" starts a request; name=value attaches a parameter to
// the last request. Fails with the first malformed argument.
[[nodiscard]] Result<std::vector<api::Request>> requestsFromArguments(const std::vector<std::string>& arguments);

// As above, with the sources of (kind:link) values read by the reader given.
[[nodiscard]] Result<std::vector<api::Request>> requestsFromArguments(const std::vector<std::string>& arguments,
                                                                      const parameter::LinkReader& read);

}  // namespace kv::kvctl

#endif  // KV_KVCTL_NOTATION_H_
