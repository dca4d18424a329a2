#include "net/mdns/avahi_browser.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <list>
#include <map>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "net/mdns/avahi_library.h"

namespace kv::net::mdns {

// What the daemon reports, and what a browse makes of it:
// - the service browser reports each instance once per interface and
//   protocol (a path): each report is Found, and Removed comes when the
//   instance has left its last path;
// - the service resolver gives one address only: two record browsers, for
//   the A and the AAAA records of the host, collect every address, and the
//   entry is Resolved once both have gone through the cache (responders
//   send a host's addresses along with its service records, so they are
//   there by then);
// - host names come without the final dot: it is added.
struct AvahiBrowser::Session {
  using Path = std::pair<AvahiIfIndex, AvahiProtocol>;

  struct Resolution {
    Session* session = nullptr;
    ServiceInstance instance;
    AvahiServiceResolver* resolver = nullptr;
    AvahiRecordBrowser* a = nullptr;
    AvahiRecordBrowser* aaaa = nullptr;
    bool a_done = false;
    bool aaaa_done = false;
    bool delivered = false;
    ServiceEntry entry;
  };

  queue::Deadline deadline;
  Listener* listener = nullptr;
  std::stop_source stop;

  AvahiSimplePoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiServiceBrowser* browser = nullptr;
  std::map<ServiceInstance, std::vector<Path>> paths;  // where each instance is advertised
  std::list<Resolution> resolutions;

  std::thread driver;  // the event thread

  ~Session() {
    stop.request_stop();
    if (driver.joinable()) driver.join();
    FreeAvahi();
  }

  void FreeAvahi() {
    for (Resolution& r : resolutions) {
      if (r.a) avahi_record_browser_free(r.a);
      if (r.aaaa) avahi_record_browser_free(r.aaaa);
      if (r.resolver) avahi_service_resolver_free(r.resolver);
      r.a = r.aaaa = nullptr;
      r.resolver = nullptr;
    }
    resolutions.clear();
    if (browser) avahi_service_browser_free(browser);
    browser = nullptr;
    if (client) avahi_client_free(client);
    client = nullptr;
    if (poll) avahi_simple_poll_free(poll);
    poll = nullptr;
  }

  // The event thread: iterates the poll until the deadline or a stop (a
  // stop wakes the poll).
  void Drive() {
    {
      std::stop_callback wake(stop.get_token(), [this] { avahi_simple_poll_wakeup(poll); });
      while (!stop.stop_requested()) {
        int timeout_ms = -1;
        if (!deadline.never()) {
          auto left = deadline.when() - queue::Deadline::Clock::now();
          if (left <= queue::Deadline::Clock::duration::zero()) break;
          // Rounded up, so that the loop does not spin just before the deadline.
          auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
          timeout_ms = static_cast<int>(std::min<long long>(ms, INT_MAX));
        }
        if (avahi_simple_poll_iterate(poll, timeout_ms) != 0) break;
      }
    }
    listener->Ended();
    FreeAvahi();
  }

  bool Resolve(const ServiceInstance& instance) {
    // Through the first path the instance was reported on, as long as it
    // is advertised; through any otherwise.
    Path path{AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC};
    if (auto p = paths.find(instance); p != paths.end() && !p->second.empty()) path = p->second.front();
    Resolution& r = resolutions.emplace_back();
    r.session = this;
    r.instance = instance;
    r.entry.instance = instance.name;
    r.resolver = avahi_service_resolver_new(client, path.first, path.second, instance.name.c_str(),
                                            instance.type.c_str(), instance.domain.c_str(), AVAHI_PROTO_UNSPEC,
                                            static_cast<AvahiLookupFlags>(0), &Session::OnResolved, &r);
    if (!r.resolver) {
      resolutions.pop_back();
      return false;
    }
    return true;
  }

  static void AddAddress(std::vector<IPAddress>& list, const IPAddress& a) {
    if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
  }

  void MaybeDeliver(Resolution& r) {
    if (r.delivered || !r.a_done || !r.aaaa_done) return;
    if (r.entry.ipv4.empty() && r.entry.ipv6.empty()) return;
    r.delivered = true;
    listener->Resolved(r.instance, r.entry);
  }

  static void OnClient(AvahiClient*, AvahiClientState, void*) {
    // A daemon that goes away mid-browse only means that nothing more is
    // found; the browse still lasts until its deadline.
  }

  static void OnService(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags, void* userdata) {
    auto* s = static_cast<Session*>(userdata);
    if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
    ServiceInstance instance{name, type, domain};
    const Path path{interface, protocol};
    if (event == AVAHI_BROWSER_NEW) {
      std::vector<Path>& list = s->paths[instance];
      if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
      s->listener->Found(instance);
      return;
    }
    auto p = s->paths.find(instance);
    if (p == s->paths.end()) return;
    std::erase(p->second, path);
    if (!p->second.empty()) return;
    s->paths.erase(p);
    s->listener->Removed(instance);
  }

  static void OnResolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                         const char*, const char*, const char*, const char* host_name, const AvahiAddress* address,
                         uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* userdata) {
    auto* r = static_cast<Resolution*>(userdata);
    Session* s = r->session;
    avahi_service_resolver_free(resolver);
    r->resolver = nullptr;
    if (event != AVAHI_RESOLVER_FOUND) {
      r->delivered = true;  // nothing more comes of it
      s->listener->Resolved(r->instance, std::nullopt);
      return;
    }
    std::string host = host_name ? host_name : "";
    if (host.empty() || host.back() != '.') host.push_back('.');
    r->entry.host_name = host;
    r->entry.port = port;
    if (address) AddFromAvahi(*r, *address);
    r->a = avahi_record_browser_new(s->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, host_name, AVAHI_DNS_CLASS_IN,
                                    AVAHI_DNS_TYPE_A, static_cast<AvahiLookupFlags>(0), &Session::OnRecord, r);
    r->aaaa = avahi_record_browser_new(s->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, host_name,
                                       AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_AAAA, static_cast<AvahiLookupFlags>(0),
                                       &Session::OnRecord, r);
    r->a_done = r->a == nullptr;
    r->aaaa_done = r->aaaa == nullptr;
    s->MaybeDeliver(*r);
  }

  static void AddFromAvahi(Resolution& r, const AvahiAddress& a) {
    if (a.proto == AVAHI_PROTO_INET) {
      std::uint8_t b[4];
      std::memcpy(b, &a.data.ipv4.address, 4);
      AddAddress(r.entry.ipv4, IPAddress::V4(b));
    } else if (a.proto == AVAHI_PROTO_INET6) {
      std::uint8_t b[16];
      std::memcpy(b, a.data.ipv6.address, 16);
      AddAddress(r.entry.ipv6, IPAddress::V6(b));
    }
  }

  static void OnRecord(AvahiRecordBrowser* b, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char*,
                       uint16_t, uint16_t type, const void* rdata, size_t size, AvahiLookupResultFlags,
                       void* userdata) {
    auto* r = static_cast<Resolution*>(userdata);
    switch (event) {
      case AVAHI_BROWSER_NEW:
        if (r->delivered) return;  // an entry is delivered once, as it was then
        if (type == AVAHI_DNS_TYPE_A && size == 4) {
          std::uint8_t bytes[4];
          std::memcpy(bytes, rdata, 4);
          AddAddress(r->entry.ipv4, IPAddress::V4(bytes));
        } else if (type == AVAHI_DNS_TYPE_AAAA && size == 16) {
          std::uint8_t bytes[16];
          std::memcpy(bytes, rdata, 16);
          AddAddress(r->entry.ipv6, IPAddress::V6(bytes));
        }
        break;
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
      case AVAHI_BROWSER_ALL_FOR_NOW:
      case AVAHI_BROWSER_FAILURE:
        if (b == r->a) r->a_done = true;
        if (b == r->aaaa) r->aaaa_done = true;
        break;
      case AVAHI_BROWSER_REMOVE:
        break;
    }
    r->session->MaybeDeliver(*r);
  }
};

namespace {

// Avahi wants names without the final dot of a fully qualified name.
std::string WithoutFinalDot(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

}  // namespace

AvahiBrowser::AvahiBrowser() = default;

AvahiBrowser::~AvahiBrowser() { Stop(); }

Result<void> AvahiBrowser::Start(queue::Deadline deadline, const std::string& domain,
                                 const std::string& service_type, Listener& listener) {
  if (auto loaded = avahi::Load("DNS-SD service discovery"); !loaded) return Fail(loaded.error());
  auto s = std::make_unique<Session>();
  s->deadline = deadline;
  s->listener = &listener;
  s->poll = avahi_simple_poll_new();
  if (!s->poll) return Fail("cannot create the DNS-SD event loop");
  int error = 0;
  s->client = avahi_client_new(avahi_simple_poll_get(s->poll), static_cast<AvahiClientFlags>(0), &Session::OnClient,
                               s.get(), &error);
  if (!s->client && error == AVAHI_ERR_NO_DAEMON) {
    // Avahi's own text names neither the daemon nor the bus it looked on.
    return Fail(std::string("avahi-daemon is not reachable on the system bus (") + avahi_strerror(error) +
                "); start it, e.g. with systemctl start avahi-daemon");
  }
  if (!s->client) return Fail(avahi_strerror(error));
  const std::string type = WithoutFinalDot(service_type);
  const std::string dom = WithoutFinalDot(domain);
  s->browser = avahi_service_browser_new(s->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), dom.c_str(),
                                         static_cast<AvahiLookupFlags>(0), &Session::OnService, s.get());
  if (!s->browser) return Fail(avahi_strerror(avahi_client_errno(s->client)));
  session_ = std::move(s);
  session_->driver = std::thread([s = session_.get()] { s->Drive(); });
  return {};
}

bool AvahiBrowser::Resolve(const ServiceInstance& instance) { return session_ && session_->Resolve(instance); }

void AvahiBrowser::Stop() { session_.reset(); }  // the session's destructor ends the browse

}  // namespace kv::net::mdns
