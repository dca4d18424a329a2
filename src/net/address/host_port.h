// host:port addresses, as the TCP dialer reads them.
#ifndef KV_NET_ADDRESS_HOST_PORT_H_
#define KV_NET_ADDRESS_HOST_PORT_H_

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace kv::net {

// Splits host:port into host and port; an IPv6 literal host is written in
// square brackets ("[::1]:9000"), which are not part of the host returned.
// Either part may be empty. Fails with "address <address>: missing port in
// address", "... too many colons in address", "... missing ']' in address",
// "... unexpected character after ']' in address" or "... unexpected '['
// (or ']') in address".
// The missing port carries the identity ErrMissingPort.
[[nodiscard]] Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address);

// "missing port in address".
extern const kv::Error ErrMissingPort;

}  // namespace kv::net

#endif  // KV_NET_ADDRESS_HOST_PORT_H_
