// Discovery in the front end: the browsing mode, and the two address steps
// of the request exchange that go through DNS-SD (no URL, a dnssd:// URL).
#ifndef KV_KVCTL_DISCOVERY_H_
#define KV_KVCTL_DISCOVERY_H_

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "base/error.h"
#include "kvctl/connection_url.h"
#include "net/mdns/browser.h"

namespace kv::kvctl {

// The daemon's DNS-SD service type.
inline constexpr const char* kServiceType = "_kv._tcp.";

// The whole browsing mode; resolving a dnssd:// address; the local lookup
// used when no URL is given.
inline constexpr auto browseTimeout = std::chrono::seconds(30);
inline constexpr auto resolveTimeout = std::chrono::seconds(30);
inline constexpr auto localDiscoveryTimeout = std::chrono::seconds(1);

// The browsing mode: writes "dnssd://NAME\n" to out for every daemon found
// within browseTimeout, then returns. Fails with "invalid: ..." only when
// discovery cannot start. Logs what it waits for, for how long, and each
// daemon as it is found (seen with -verbose).
[[nodiscard]] Result<void> RunBrowse(std::FILE* out);
// The same with the given browser, for the given time.
[[nodiscard]] Result<void> RunBrowse(std::FILE* out, net::mdns::Browser& browser,
                                     std::chrono::milliseconds timeout);

// The address when -url is empty: the system's local DNS-SD lookup, which
// this system does not have, so always "local service unavailable: ...".
[[nodiscard]] Result<std::string> DiscoverLocalAddress();

// The host and domain a dnssd:// URL's host part names: "office-mac.local."
// gives ("office-mac", "local"), "Office-Mac" gives ("office-mac",
// "local."), "office-mac.local" gives ("office-mac.local", "local.").
std::pair<std::string, std::string> SplitServiceHost(const std::string& host_part);

// The address to dial for a dnssd:// URL: its first usable address, as
// "192.0.2.2:7000" or "[2001:db8::2]:7000". Fails with "network service
// unavailable: ...". Logs what it waits for, for how long, and each answer
// as it arrives, whether it is the one asked for or not.
[[nodiscard]] Result<std::string> ResolveServiceAddress(const ConnectionURL& url);
// The same with the given browser, waiting up to the given time.
[[nodiscard]] Result<std::string> ResolveServiceAddress(const ConnectionURL& url, net::mdns::Browser& browser,
                                                        std::chrono::milliseconds timeout);

}  // namespace kv::kvctl

#endif  // KV_KVCTL_DISCOVERY_H_
