// The request exchange: connect to the daemon, send each request in turn
// with its own deadline, collect the results and print them.
#ifndef KV_KVCTL_EXCHANGE_H_
#define KV_KVCTL_EXCHANGE_H_

#include <cstdio>
#include <vector>

#include "api/request.h"
#include "base/error.h"
#include "kvctl/options.h"

namespace kv::kvctl {

// Runs the exchange and writes the results to out. An error's text is the
// whole message with which the run stops ("invalid send: ..."). A URL
// with a password is wiped from options.url once parsed.
[[nodiscard]] Result<void> RunExchange(Options& options, const std::vector<api::Request>& requests,
                                       std::FILE* out);

}  // namespace kv::kvctl

#endif  // KV_KVCTL_EXCHANGE_H_
