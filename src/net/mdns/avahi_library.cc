/*
 * Opens libavahi-client and libavahi-common at run time, binds fifteen of their functions by name
 * into one table, and defines C functions of the same names that forward through that table. Load
 * runs the opening through dynload::OpenedOnce and reports the outcome; the forwarders fetch the
 * same table through Loaded and give a failure value when it is null. TryLoad goes through the
 * same Open with names of the caller's choice, but its table is dropped with the result and
 * reaches no forwarder.
 */
#include "net/mdns/avahi_library.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

#include <string>

#include "dynload/dynload.h"

namespace kv::net::mdns::avahi {
namespace {

// The functions called through this file, each with the type the Avahi
// headers give it.
struct Functions {
  // libavahi-client
  decltype(&::avahi_client_new) client_new = nullptr;
  // decltype does not evaluate its operand, so a member takes the header's exact signature without
  // referring to the function itself. A forwarder that passes arguments the header does not allow
  // then fails to compile.
  decltype(&::avahi_client_free) client_free = nullptr;
  decltype(&::avahi_client_errno) client_errno = nullptr;
  decltype(&::avahi_service_browser_new) service_browser_new = nullptr;
  decltype(&::avahi_service_browser_free) service_browser_free = nullptr;
  decltype(&::avahi_service_resolver_new) service_resolver_new = nullptr;
  decltype(&::avahi_service_resolver_free) service_resolver_free = nullptr;
  decltype(&::avahi_record_browser_new) record_browser_new = nullptr;
  decltype(&::avahi_record_browser_free) record_browser_free = nullptr;
  // libavahi-common
  decltype(&::avahi_simple_poll_new) simple_poll_new = nullptr;
  decltype(&::avahi_simple_poll_free) simple_poll_free = nullptr;
  decltype(&::avahi_simple_poll_get) simple_poll_get = nullptr;
  decltype(&::avahi_simple_poll_iterate) simple_poll_iterate = nullptr;
  decltype(&::avahi_simple_poll_wakeup) simple_poll_wakeup = nullptr;
  decltype(&::avahi_strerror) strerror = nullptr;
};

// Gives a table only when both libraries opened and every name was found; otherwise the error of
// the first step that failed, unchanged. The callers add what needed the library.
[[nodiscard]] Result<Functions> Open(const char* client_soname, const char* common_soname) {
  // The common library first: the client library needs it, and a missing
  // one is named as such.
  auto common = dynload::Library::Open(common_soname);
  if (!common) return Fail(common.error());
  auto client = dynload::Library::Open(client_soname);
  if (!client) return Fail(client.error());
  Functions f;
  // The whole list is built before the loop body first runs, so all fifteen lookups are made even
  // when the first one fails; the loop then picks the first failure in list order. With libm.so.6
  // as the client library that is avahi_client_new; with libm.so.6 as the common one the nine
  // client entries pass and avahi_simple_poll_new is reported. A function added to Functions needs
  // its entry here too, or its pointer stays null.
  for (Result<void> r : {client->Bind("avahi_client_new", f.client_new),
                         client->Bind("avahi_client_free", f.client_free),
                         client->Bind("avahi_client_errno", f.client_errno),
                         client->Bind("avahi_service_browser_new", f.service_browser_new),
                         client->Bind("avahi_service_browser_free", f.service_browser_free),
                         client->Bind("avahi_service_resolver_new", f.service_resolver_new),
                         client->Bind("avahi_service_resolver_free", f.service_resolver_free),
                         client->Bind("avahi_record_browser_new", f.record_browser_new),
                         client->Bind("avahi_record_browser_free", f.record_browser_free),
                         common->Bind("avahi_simple_poll_new", f.simple_poll_new),
                         common->Bind("avahi_simple_poll_free", f.simple_poll_free),
                         common->Bind("avahi_simple_poll_get", f.simple_poll_get),
                         common->Bind("avahi_simple_poll_iterate", f.simple_poll_iterate),
                         common->Bind("avahi_simple_poll_wakeup", f.simple_poll_wakeup),
                         common->Bind("avahi_strerror", f.strerror)}) {
    if (!r) return Fail(r.error());
  }
  // Reached only after every Bind succeeded, which is why the forwarders test the table and not
  // the single pointers.
  return f;
}

// What the libraries are called in a failure.
constexpr std::string_view kLibrary = "the Avahi client library";

// Takes no arguments because OpenedOnce is given the function itself, as a template argument; the
// library names are therefore fixed here.
[[nodiscard]] Result<Functions> OpenAvahi() { return Open(kClientSoname, kCommonSoname); }

// The functions the forwarders call.
using Avahi = dynload::OpenedOnce<Functions, OpenAvahi>;
// Null stands for "no table", and each forwarder checks for it before its call.
const Functions* Loaded() { return Avahi::Loaded(); }

}  // namespace

// The outcome is shared by all callers, while `what` belongs to this call: two callers with
// different needs get the same cause, each under its own wording.
Result<void> Load(std::string_view what) { return dynload::Required(Avahi::Outcome(), what, kLibrary); }

// Does not go through Avahi, so each call opens the libraries afresh and leaves the outcome that
// Load reports untouched.
Result<void> TryLoad(const char* client_soname, const char* common_soname, std::string_view what) {
  return dynload::Required(Open(client_soname, common_soname), what, kLibrary);
}

}  // namespace kv::net::mdns::avahi

// The Avahi functions avahi_browser.cc calls. They are not exported from
// the program (nothing it links refers to them), so the libraries' own
// calls are never bound to them.
using kv::net::mdns::avahi::Loaded;

extern "C" {

// On failure a caller looks at *error for the reason, so the path without a table has to fill it
// in as well; error may be null, and then only the null client tells.
AvahiClient* avahi_client_new(const AvahiPoll* poll_api, AvahiClientFlags flags, AvahiClientCallback callback,
                              void* userdata, int* error) {
  const auto* f = Loaded();
  if (!f) {
    if (error) *error = AVAHI_ERR_NO_MEMORY;
    return nullptr;
  }
  return f->client_new(poll_api, flags, callback, userdata, error);
}

// Without a table avahi_client_new has handed out no client, so there is nothing to free.
void avahi_client_free(AvahiClient* client) {
  if (const auto* f = Loaded()) f->client_free(client);
}

// The code can be passed to avahi_strerror, which has a text of its own for the case without a
// table.
int avahi_client_errno(AvahiClient* client) {
  const auto* f = Loaded();
  return f ? f->client_errno(client) : AVAHI_ERR_NO_MEMORY;
}

// A null browser carries no reason; the caller gets it from avahi_client_errno, which without a
// table answers AVAHI_ERR_NO_MEMORY.
AvahiServiceBrowser* avahi_service_browser_new(AvahiClient* client, AvahiIfIndex interface, AvahiProtocol protocol,
                                               const char* type, const char* domain, AvahiLookupFlags flags,
                                               AvahiServiceBrowserCallback callback, void* userdata) {
  const auto* f = Loaded();
  return f ? f->service_browser_new(client, interface, protocol, type, domain, flags, callback, userdata) : nullptr;
}

int avahi_service_browser_free(AvahiServiceBrowser* browser) {
  const auto* f = Loaded();
  return f ? f->service_browser_free(browser) : AVAHI_ERR_NO_MEMORY;
}

// protocol is the one the query is sent over, aprotocol the family of the address wanted. Both
// have the same type, so swapping them would still compile; the order must stay that of the Avahi
// header.
AvahiServiceResolver* avahi_service_resolver_new(AvahiClient* client, AvahiIfIndex interface,
                                                 AvahiProtocol protocol, const char* name, const char* type,
                                                 const char* domain, AvahiProtocol aprotocol, AvahiLookupFlags flags,
                                                 AvahiServiceResolverCallback callback, void* userdata) {
  const auto* f = Loaded();
  return f ? f->service_resolver_new(client, interface, protocol, name, type, domain, aprotocol, flags, callback,
                                     userdata)
           : nullptr;
}

int avahi_service_resolver_free(AvahiServiceResolver* resolver) {
  const auto* f = Loaded();
  return f ? f->service_resolver_free(resolver) : AVAHI_ERR_NO_MEMORY;
}

// clazz and type are both uint16_t, so here too the compiler would not notice an exchange. clazz
// is spelled that way because class is a C++ keyword.
AvahiRecordBrowser* avahi_record_browser_new(AvahiClient* client, AvahiIfIndex interface, AvahiProtocol protocol,
                                             const char* name, uint16_t clazz, uint16_t type, AvahiLookupFlags flags,
                                             AvahiRecordBrowserCallback callback, void* userdata) {
  const auto* f = Loaded();
  return f ? f->record_browser_new(client, interface, protocol, name, clazz, type, flags, callback, userdata)
           : nullptr;
}

int avahi_record_browser_free(AvahiRecordBrowser* browser) {
  const auto* f = Loaded();
  return f ? f->record_browser_free(browser) : AVAHI_ERR_NO_MEMORY;
}

AvahiSimplePoll* avahi_simple_poll_new(void) {
  const auto* f = Loaded();
  return f ? f->simple_poll_new() : nullptr;
}

void avahi_simple_poll_free(AvahiSimplePoll* poll) {
  if (const auto* f = Loaded()) f->simple_poll_free(poll);
}

// The AvahiPoll is part of the simple poll: it is not freed by itself and is valid only until
// avahi_simple_poll_free.
const AvahiPoll* avahi_simple_poll_get(AvahiSimplePoll* poll) {
  const auto* f = Loaded();
  return f ? f->simple_poll_get(poll) : nullptr;
}

// Avahi returns zero to go on, a positive value after a quit request and a negative one on error.
// The -1 therefore ends a loop that runs while the result is zero, instead of letting it spin.
int avahi_simple_poll_iterate(AvahiSimplePoll* poll, int sleep_time) {
  const auto* f = Loaded();
  return f ? f->simple_poll_iterate(poll, sleep_time) : -1;
}

// Makes a poll that is asleep in avahi_simple_poll_iterate return, also when called from another
// thread.
void avahi_simple_poll_wakeup(AvahiSimplePoll* poll) {
  if (const auto* f = Loaded()) f->simple_poll_wakeup(poll);
}

// Gives a text on the path without a table too, so a caller can build a message from it without a
// null check; the literal lives as long as the program.
const char* avahi_strerror(int error) {
  const auto* f = Loaded();
  return f ? f->strerror(error) : "the Avahi client library is not loaded";
}

}  // extern "C"
