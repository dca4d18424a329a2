#include "net/mdns/mdns.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <tuple>

#include "net/mdns/avahi_library.h"
#include "queue/select.h"

namespace kv::net::mdns {

// How a browse runs. The Avahi client lives on an AvahiSimplePoll that one
// driver thread iterates until the deadline or a cancel (a cancel wakes the
// poll); every Avahi callback runs on that thread, and that thread frees
// every Avahi object when the browse ends. Instances that are complete go
// to a list that a second thread, the deliverer, hands over one by one on
// the entry queue (capacity 0), so that a slow taker never stalls the
// Avahi client.
//
// What the daemon reports and how it becomes one entry per instance:
// - the service browser reports each instance once per interface and
//   protocol: instances are told apart by (name, type, domain) and resolved
//   once;
// - the service resolver gives one address only: two record browsers, for
//   the A and the AAAA records of the host, collect every address, and the
//   entry is delivered once both have gone through the cache (responders
//   send a host's addresses along with its service records, so they are
//   there by then);
// - host names come without the final dot: it is added.
struct Browse::State {
  struct Instance {
    State* state = nullptr;
    std::tuple<std::string, std::string, std::string> key;  // name, type, domain
    AvahiServiceResolver* resolver = nullptr;
    AvahiRecordBrowser* a = nullptr;
    AvahiRecordBrowser* aaaa = nullptr;
    bool a_done = false;
    bool aaaa_done = false;
    bool delivered = false;
    ServiceEntry entry;
  };

  queue::Deadline deadline;
  std::shared_ptr<EntryQueue> entries;
  std::stop_source stop;

  AvahiSimplePoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiServiceBrowser* browser = nullptr;
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  std::list<Instance> instances;

  // Complete entries waiting for the deliverer.
  std::mutex mu;
  std::condition_variable_any ready_cv;
  std::deque<ServiceEntry> ready;

  std::thread driver;
  std::thread deliverer;

  ~State() {
    stop.request_stop();
    if (driver.joinable()) driver.join();
    if (deliverer.joinable()) deliverer.join();
    FreeAvahi();
  }

  void FreeAvahi() {
    for (Instance& i : instances) {
      if (i.a) avahi_record_browser_free(i.a);
      if (i.aaaa) avahi_record_browser_free(i.aaaa);
      if (i.resolver) avahi_service_resolver_free(i.resolver);
      i.a = i.aaaa = nullptr;
      i.resolver = nullptr;
    }
    instances.clear();
    if (browser) avahi_service_browser_free(browser);
    browser = nullptr;
    if (client) avahi_client_free(client);
    client = nullptr;
    if (poll) avahi_simple_poll_free(poll);
    poll = nullptr;
  }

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
    stop.request_stop();  // the deliverer gives up
    deliverer.join();
    entries->Close();
    FreeAvahi();
  }

  void Deliver() {
    std::stop_token token = stop.get_token();
    for (;;) {
      ServiceEntry entry;
      {
        std::unique_lock lock(mu);
        if (!ready_cv.wait(lock, token, [this] { return !ready.empty(); })) return;
        entry = std::move(ready.front());
        ready.pop_front();
      }
      if (!entries->Put(std::move(entry), token)) return;
    }
  }

  static void AddAddress(std::vector<IPAddress>& list, const IPAddress& a) {
    if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
  }

  void MaybeDeliver(Instance& i) {
    if (i.delivered || !i.a_done || !i.aaaa_done) return;
    if (i.entry.ipv4.empty() && i.entry.ipv6.empty()) return;
    i.delivered = true;
    {
      std::lock_guard lock(mu);
      ready.push_back(i.entry);
    }
    ready_cv.notify_one();
  }

  static void OnClient(AvahiClient*, AvahiClientState, void*) {
    // A daemon that goes away mid-browse only means that nothing more is
    // found; the browse still lasts until its deadline.
  }

  static void OnService(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags, void* userdata) {
    auto* s = static_cast<State*>(userdata);
    if (event != AVAHI_BROWSER_NEW) return;
    auto key = std::make_tuple(std::string(name), std::string(type), std::string(domain));
    if (!s->seen.insert(key).second) return;
    Instance& i = s->instances.emplace_back();
    i.state = s;
    i.key = key;
    i.entry.instance = name;
    i.resolver = avahi_service_resolver_new(s->client, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
                                            static_cast<AvahiLookupFlags>(0), &State::OnResolved, &i);
    if (!i.resolver) {
      s->seen.erase(key);  // another report of the instance may try again
      s->instances.pop_back();
    }
  }

  static void OnResolved(AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                         const char*, const char*, const char* host_name, const AvahiAddress* address,
                         uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* userdata) {
    auto* i = static_cast<Instance*>(userdata);
    State* s = i->state;
    avahi_service_resolver_free(r);
    i->resolver = nullptr;
    if (event != AVAHI_RESOLVER_FOUND) {
      s->seen.erase(i->key);  // a later report of the instance may try again
      return;
    }
    std::string host = host_name ? host_name : "";
    if (host.empty() || host.back() != '.') host.push_back('.');
    i->entry.host_name = host;
    i->entry.port = port;
    if (address) AddFromAvahi(*i, *address);
    i->a = avahi_record_browser_new(s->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, host_name, AVAHI_DNS_CLASS_IN,
                                    AVAHI_DNS_TYPE_A, static_cast<AvahiLookupFlags>(0), &State::OnRecord, i);
    i->aaaa = avahi_record_browser_new(s->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, host_name,
                                       AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_AAAA, static_cast<AvahiLookupFlags>(0),
                                       &State::OnRecord, i);
    i->a_done = i->a == nullptr;
    i->aaaa_done = i->aaaa == nullptr;
    s->MaybeDeliver(*i);
  }

  static void AddFromAvahi(Instance& i, const AvahiAddress& a) {
    if (a.proto == AVAHI_PROTO_INET) {
      std::uint8_t b[4];
      std::memcpy(b, &a.data.ipv4.address, 4);
      AddAddress(i.entry.ipv4, IPAddress::V4(b));
    } else if (a.proto == AVAHI_PROTO_INET6) {
      std::uint8_t b[16];
      std::memcpy(b, a.data.ipv6.address, 16);
      AddAddress(i.entry.ipv6, IPAddress::V6(b));
    }
  }

  static void OnRecord(AvahiRecordBrowser* b, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char*,
                       uint16_t, uint16_t type, const void* rdata, size_t size, AvahiLookupResultFlags,
                       void* userdata) {
    auto* i = static_cast<Instance*>(userdata);
    switch (event) {
      case AVAHI_BROWSER_NEW:
        if (i->delivered) return;  // an entry is delivered once, as it was then
        if (type == AVAHI_DNS_TYPE_A && size == 4) {
          std::uint8_t bytes[4];
          std::memcpy(bytes, rdata, 4);
          AddAddress(i->entry.ipv4, IPAddress::V4(bytes));
        } else if (type == AVAHI_DNS_TYPE_AAAA && size == 16) {
          std::uint8_t bytes[16];
          std::memcpy(bytes, rdata, 16);
          AddAddress(i->entry.ipv6, IPAddress::V6(bytes));
        }
        break;
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
      case AVAHI_BROWSER_ALL_FOR_NOW:
      case AVAHI_BROWSER_FAILURE:
        if (b == i->a) i->a_done = true;
        if (b == i->aaaa) i->aaaa_done = true;
        break;
      case AVAHI_BROWSER_REMOVE:
        break;
    }
    i->state->MaybeDeliver(*i);
  }
};

namespace {

// Avahi wants names without the final dot of a fully qualified name.
std::string WithoutFinalDot(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

Browse::Browse() : entries_(std::make_shared<EntryQueue>(0)), state_(std::make_unique<State>()) {}

Browse::~Browse() = default;  // State's destructor ends the browse

void Browse::Cancel() { state_->stop.request_stop(); }

Result<std::unique_ptr<Browse>> listServices(queue::Deadline deadline, std::string domain, std::string service_type) {
  if (auto loaded = avahi::Load("DNS-SD service discovery"); !loaded) return Fail(loaded.error());
  if (domain.empty()) domain = "local.";
  std::unique_ptr<Browse> browse(new Browse());
  Browse::State& s = *browse->state_;
  s.deadline = deadline;
  s.entries = browse->entries_;
  s.poll = avahi_simple_poll_new();
  if (!s.poll) return Fail("cannot create the DNS-SD event loop");
  int error = 0;
  s.client = avahi_client_new(avahi_simple_poll_get(s.poll), static_cast<AvahiClientFlags>(0), &Browse::State::OnClient,
                              &s, &error);
  if (!s.client) return Fail(avahi_strerror(error));
  const std::string type = WithoutFinalDot(service_type);
  const std::string dom = WithoutFinalDot(domain);
  s.browser = avahi_service_browser_new(s.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), dom.c_str(),
                                        static_cast<AvahiLookupFlags>(0), &Browse::State::OnService, &s);
  if (!s.browser) return Fail(avahi_strerror(avahi_client_errno(s.client)));
  s.deliverer = std::thread([&s] { s.Deliver(); });
  s.driver = std::thread([&s] { s.Drive(); });
  return browse;
}

Result<void> BrowseServices(queue::Deadline deadline, const std::string& domain, const std::string& service_type,
                            queue::Queue<std::string>& out) {
  auto browse = listServices(deadline, domain, service_type);
  if (!browse) return Fail(browse.error());
  EntryQueue& entries = (*browse)->entries();
  std::stop_source stop;
  std::thread relay([&entries, &out, token = stop.get_token()] {
    while (auto entry = entries.Take()) {
      if (!out.Put(std::move(entry->host_name), token)) return;
    }
  });
  (void)queue::Select(deadline);  // until the deadline
  (*browse)->Cancel();
  stop.request_stop();
  relay.join();
  return {};
}

Result<std::vector<TCPAddr>> ResolveService(queue::Deadline deadline, const std::string& service_type,
                                            const std::string& host, const std::string& domain) {
  auto browse = listServices(deadline, domain, service_type);
  if (!browse) return Fail(browse.error());
  EntryQueue& entries = (*browse)->entries();
  const std::string target = TargetName(host, domain);

  queue::Queue<ServiceEntry> matches(0);
  std::stop_source stop;
  std::thread matcher([&entries, &matches, &target, token = stop.get_token()] {
    while (auto entry = entries.Take()) {
      if (Lower(entry->host_name) != target) continue;
      if (!matches.Put(std::move(*entry), token)) return;
    }
    matches.Close();  // the browse has ended
  });

  queue::Recv<ServiceEntry> match(matches);
  auto which = queue::Select(deadline, match);
  (*browse)->Cancel();
  stop.request_stop();
  matches.Close();
  matcher.join();
  browse->reset();

  if (!which || !match.value) return Fail(queue::DeadlineExceeded());
  return UsableAddresses(*match.value);
}

std::string TargetName(const std::string& host, const std::string& domain) {
  std::string name = Lower(host + "." + domain);
  if (name.back() != '.') name.push_back('.');
  return name;
}

std::vector<TCPAddr> UsableAddresses(const ServiceEntry& entry) {
  std::vector<TCPAddr> out;
  for (const auto* list : {&entry.ipv4, &entry.ipv6}) {
    for (const IPAddress& a : *list) {
      if (a.IsLoopback() || a.IsLinkLocalUnicast()) continue;
      out.push_back(TCPAddr{a, entry.port});
    }
  }
  return out;
}

}  // namespace kv::net::mdns
