// Which requests kvd-sim answers before a connection has authenticated.
#ifndef KV_KVD_SIM_PROTECTION_H_
#define KV_KVD_SIM_PROTECTION_H_

#include <span>
#include <string>
#include <string_view>

namespace kv::kvdsim {

// Whether the request is one of authentication ("authenticator.*"), which
// anyone may send.
bool IsAuthentication(std::string_view request);

// Whether the request needs an authenticated connection under `protect`
// (AuthOptions::protect): a request of authentication never does.
bool IsProtected(std::span<const std::string> protect, std::string_view request);

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_PROTECTION_H_
