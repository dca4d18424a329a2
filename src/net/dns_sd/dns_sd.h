// Local service discovery: the system's own DNS-SD lookup of the daemon.
// This system has none; the package holds only the error that says so.
#ifndef KV_NET_DNS_SD_DNS_SD_H_
#define KV_NET_DNS_SD_DNS_SD_H_

#include "base/error.h"

namespace kv::net::dns_sd {

// The error of every local lookup on this system: "local service discovery
// is not supported on this device". Created once.
const Error& ErrNotSupported();

}  // namespace kv::net::dns_sd

#endif  // KV_NET_DNS_SD_DNS_SD_H_
