/*
 * Defines Avahi's C functions under their own names and passes each call on to the pointer that
 * dynload found for that name. Load fills one table, and every forwarder fetches it through Loaded
 * before it calls anything. Without a table a forwarder returns a failure value of the kind its
 * signature allows: null, a negative code or a fixed text, and the void ones do nothing.
 */
#include "net/mdns/avahi_library.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

#include <span>
#include <string>

#include "dynload/dynload.h"

namespace kv::net::mdns::avahi {
namespace {

// The functions called through this file, each with the type the Avahi
// headers give it.
struct Functions {
  // One field per entry of the list, named after the function. A new entry brings its field and
  // its binding with it, but its forwarder below has to be written by hand.
  KV_AVAHI_FUNCTIONS(KV_DYNLOAD_FIELD)

  static constexpr std::string_view kLibrary = "the Avahi client library";
  // The library number in the list indexes this array: 0 is the common library, 1 the client.
  static constexpr auto kSonames = avahi::kSonames;
  // Binds in list order and reports the first failure, so a wrong client library is named by
  // avahi_client_new, the first entry.
  [[nodiscard]] static Result<void> Bind(std::span<const dynload::Library> libraries, Functions* table) {
    return dynload::FirstFailure({KV_AVAHI_FUNCTIONS(KV_DYNLOAD_BIND)});
  }
};

using Avahi = dynload::LazyLibrary<Functions>;
// Null while there is no table, which each forwarder must test before it calls through the result.
const Functions* Loaded() { return Avahi::Loaded(); }

}  // namespace

Result<void> Load(std::string_view what) { return Avahi::Load(what); }

// The parameters come client first, but the array must be in the order of kSonames: swapped,
// avahi_client_new would be looked up in the common library.
Result<void> TryLoad(const char* client_soname, const char* common_soname, std::string_view what) {
  const char* const sonames[] = {common_soname, client_soname};
  return Avahi::TryLoad(sonames, what);
}

}  // namespace kv::net::mdns::avahi

// The Avahi functions avahi_browser.cc calls. They are not exported from
// the program (nothing it links refers to them), so the libraries' own
// calls are never bound to them.
using kv::net::mdns::avahi::Loaded;

extern "C" {

AvahiClient* avahi_client_new(const AvahiPoll* poll_api, AvahiClientFlags flags, AvahiClientCallback callback,
                              void* userdata, int* error) {
  const auto* f = Loaded();
  if (!f) {
    // With no client to pass to avahi_client_errno, the reason can reach the caller only through
    // error, which may be null.
    if (error) *error = AVAHI_ERR_NO_MEMORY;
    return nullptr;
  }
  return f->avahi_client_new(poll_api, flags, callback, userdata, error);
}

// Without a table no client can have come from avahi_client_new above, so there is nothing to
// free.
void avahi_client_free(AvahiClient* client) {
  if (const auto* f = Loaded()) f->avahi_client_free(client);
}

int avahi_client_errno(AvahiClient* client) {
  const auto* f = Loaded();
  return f ? f->avahi_client_errno(client) : AVAHI_ERR_NO_MEMORY;
}

// Null sends the caller to avahi_client_errno for the reason, which without a table answers with
// the same out-of-memory code.
AvahiServiceBrowser* avahi_service_browser_new(AvahiClient* client, AvahiIfIndex interface, AvahiProtocol protocol,
                                               const char* type, const char* domain, AvahiLookupFlags flags,
                                               AvahiServiceBrowserCallback callback, void* userdata) {
  const auto* f = Loaded();
  return f ? f->avahi_service_browser_new(client, interface, protocol, type, domain, flags, callback, userdata) : nullptr;
}

int avahi_service_browser_free(AvahiServiceBrowser* browser) {
  const auto* f = Loaded();
  return f ? f->avahi_service_browser_free(browser) : AVAHI_ERR_NO_MEMORY;
}

AvahiServiceResolver* avahi_service_resolver_new(AvahiClient* client, AvahiIfIndex interface,
                                                 AvahiProtocol protocol, const char* name, const char* type,
                                                 const char* domain, AvahiProtocol aprotocol, AvahiLookupFlags flags,
                                                 AvahiServiceResolverCallback callback, void* userdata) {
  const auto* f = Loaded();
  return f ? f->avahi_service_resolver_new(client, interface, protocol, name, type, domain, aprotocol, flags, callback,
                                     userdata)
           : nullptr;
}

int avahi_service_resolver_free(AvahiServiceResolver* resolver) {
  const auto* f = Loaded();
  return f ? f->avahi_service_resolver_free(resolver) : AVAHI_ERR_NO_MEMORY;
}

AvahiRecordBrowser* avahi_record_browser_new(AvahiClient* client, AvahiIfIndex interface, AvahiProtocol protocol,
                                             const char* name, uint16_t clazz, uint16_t type, AvahiLookupFlags flags,
                                             AvahiRecordBrowserCallback callback, void* userdata) {
  const auto* f = Loaded();
  return f ? f->avahi_record_browser_new(client, interface, protocol, name, clazz, type, flags, callback, userdata)
           : nullptr;
}

int avahi_record_browser_free(AvahiRecordBrowser* browser) {
  const auto* f = Loaded();
  return f ? f->avahi_record_browser_free(browser) : AVAHI_ERR_NO_MEMORY;
}

AvahiSimplePoll* avahi_simple_poll_new(void) {
  const auto* f = Loaded();
  return f ? f->avahi_simple_poll_new() : nullptr;
}

void avahi_simple_poll_free(AvahiSimplePoll* poll) {
  if (const auto* f = Loaded()) f->avahi_simple_poll_free(poll);
}

const AvahiPoll* avahi_simple_poll_get(AvahiSimplePoll* poll) {
  const auto* f = Loaded();
  return f ? f->avahi_simple_poll_get(poll) : nullptr;
}

// Avahi returns 0 to go on and a positive value after a quit request; -1 ends an event loop that
// would otherwise spin without a library.
int avahi_simple_poll_iterate(AvahiSimplePoll* poll, int sleep_time) {
  const auto* f = Loaded();
  return f ? f->avahi_simple_poll_iterate(poll, sleep_time) : -1;
}

void avahi_simple_poll_wakeup(AvahiSimplePoll* poll) {
  if (const auto* f = Loaded()) f->avahi_simple_poll_wakeup(poll);
}

// The codes returned above need a text even when the library that translates them is absent.
const char* avahi_strerror(int error) {
  const auto* f = Loaded();
  return f ? f->avahi_strerror(error) : "the Avahi client library is not loaded";
}

}  // extern "C"
