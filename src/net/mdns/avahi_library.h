// The Avahi client library, opened when a run first browses or resolves a
// dnssd:// address rather than when the program starts: most runs use no
// DNS-SD, and the client library brings D-Bus and its dependencies along.
//
// avahi_library.cc defines the Avahi functions avahi_browser.cc calls
// (KV_AVAHI_FUNCTIONS); each forwards to the
// function of the same name in libavahi-client or libavahi-common. Load
// must have succeeded before any of them is called; called earlier or after
// a failed Load they fail as Avahi does when it runs out of memory (a null
// object, a negative error code).
#ifndef KV_NET_MDNS_AVAHI_LIBRARY_H_
#define KV_NET_MDNS_AVAHI_LIBRARY_H_

#include <array>
#include <string_view>

#include "base/error.h"

namespace kv::net::mdns::avahi {

// The libraries loaded: the client, and the common part with the event loop.
inline constexpr const char* kClientSoname = "libavahi-client.so.3";
inline constexpr const char* kCommonSoname = "libavahi-common.so.3";
// In the order opened: the common library first, as the client needs it and
// a missing one is then named as such.
inline constexpr std::array<const char*, 2> kSonames = {kCommonSoname, kClientSoname};

// The functions forwarded, as X(LIBRARY, NAME), LIBRARY indexing kSonames;
// in the order bound.
#define KV_AVAHI_FUNCTIONS(X)          \
  X(1, avahi_client_new)               \
  X(1, avahi_client_free)              \
  X(1, avahi_client_errno)             \
  X(1, avahi_service_browser_new)      \
  X(1, avahi_service_browser_free)     \
  X(1, avahi_service_resolver_new)     \
  X(1, avahi_service_resolver_free)    \
  X(1, avahi_record_browser_new)       \
  X(1, avahi_record_browser_free)      \
  X(0, avahi_simple_poll_new)          \
  X(0, avahi_simple_poll_free)         \
  X(0, avahi_simple_poll_get)          \
  X(0, avahi_simple_poll_iterate)      \
  X(0, avahi_simple_poll_wakeup)       \
  X(0, avahi_strerror)

// Opens both libraries and resolves the functions the first time; every
// later call gives the first call's outcome. The error names what needed
// them: "<what> requires the Avahi client library: <why>", where why is the
// dynamic loader's text. Safe to call from any thread.
[[nodiscard]] Result<void> Load(std::string_view what);

// The outcome Load would have for libraries of those names; they are not
// the ones the forwarding functions use. For tests.
[[nodiscard]] Result<void> TryLoad(const char* client_soname, const char* common_soname, std::string_view what);

}  // namespace kv::net::mdns::avahi

#endif  // KV_NET_MDNS_AVAHI_LIBRARY_H_
