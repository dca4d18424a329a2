/*
 * Turns a browser's reports into a queue of resolved entries and builds the blocking calls on top
 * of it. On the event thread Found starts a resolution, Resolved queues its entry and Ended closes
 * the queue; the calling thread takes entries until it has what it wants or the browse ends. Only
 * the queue and the stop source are shared between the two threads. Destroying the Browse stops
 * the browser, so each return from a blocking call also ends its browse.
 */
#include "net/mdns/mdns.h"

#include <cstddef>
#include <limits>
#include <utility>

#include "base/ascii.h"
#include "net/mdns/avahi_browser.h"

namespace kv::net::mdns {
namespace {

// As many entries as a network advertises: the event thread never waits.
constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

}  // namespace

// owned_ is declared first and so destroyed last: an owned browser outlives the queue and the map
// its event thread works on.
Browse::Browse(Browser& browser, std::unique_ptr<Browser> owned)
    : owned_(std::move(owned)), browser_(browser), entries_(kUnbounded) {}

// Stop has to run here, while the members still exist: the event thread may use them until Ended
// has returned.
Browse::~Browse() { browser_.Stop(); }

void Browse::Cancel() { browser_.Stop(); }

// The instance is entered before Resolve is called, so that its outcome finds it. Found twice, A
// is resolved once: the second emplace inserts nothing.
void Browse::Found(const ServiceInstance& instance) {
  if (!instances_.emplace(instance, false).second) return;  // being resolved, or delivered
  if (!browser_.Resolve(instance)) instances_.erase(instance);  // a later report may try again
}

// Only a pending instance is forgotten. A delivered one stays in the map as true, so finding it
// again does not deliver it again.
void Browse::Removed(const ServiceInstance& instance) {
  auto i = instances_.find(instance);
  if (i != instances_.end() && !i->second) instances_.erase(i);
}

void Browse::Resolved(const ServiceInstance& instance, std::optional<ServiceEntry> entry) {
  auto i = instances_.find(instance);
  if (i == instances_.end() || i->second) return;  // removed meanwhile, or delivered
  if (!entry) {
    instances_.erase(i);  // a later report may try again
    return;
  }
  i->second = true;
  (void)entries_.TryPut(std::move(*entry));  // room for it, unless the browse has ended
}

// Closing the queue releases a thread waiting in Take; the stop request releases one waiting in
// Put on another queue.
void Browse::Ended() {
  entries_.Close();
  ended_.request_stop();
}

// The Browse exists before Start because it is the Listener. When Start fails it is destroyed on
// return, and its Stop finds no browse running.
Result<std::unique_ptr<Browse>> listServices(Browser& browser, queue::Deadline deadline, std::string domain,
                                             std::string service_type) {
  if (domain.empty()) domain = "local.";
  std::unique_ptr<Browse> browse(new Browse(browser, nullptr));
  if (auto started = browser.Start(deadline, domain, service_type, *browse); !started) return Fail(started.error());
  return browse;
}

Result<std::unique_ptr<Browse>> listServices(queue::Deadline deadline, std::string domain, std::string service_type) {
  auto browser = std::make_unique<AvahiBrowser>();
  // Taken before the pointer is moved into the Browse, as browser is null afterwards.
  Browser& b = *browser;
  if (domain.empty()) domain = "local.";
  std::unique_ptr<Browse> browse(new Browse(b, std::move(browser)));
  if (auto started = b.Start(deadline, domain, service_type, *browse); !started) return Fail(started.error());
  return browse;
}

Result<void> BrowseServices(Browser& browser, queue::Deadline deadline, const std::string& domain,
                            const std::string& service_type, queue::Queue<std::string>& out, const EntrySeen& seen) {
  auto browse = listServices(browser, deadline, domain, service_type);
  if (!browse) return Fail(browse.error());
  // Until the deadline: the queue closes when the browse ends, and a put
  // waiting for its taker gives up then.
  const std::stop_token ended = (*browse)->ended();
  for (;;) {
    auto entry = (*browse)->entries().Take(deadline);
    // An error from Take and an empty value from the closed queue both mean the end of the browse,
    // which is success here.
    if (!entry || !entry->has_value()) return {};
    if (seen) seen(**entry);
    if (!ended.stop_requested()) (void)out.Put(std::move((*entry)->host_name), ended);
  }
}

Result<void> BrowseServices(queue::Deadline deadline, const std::string& domain, const std::string& service_type,
                            queue::Queue<std::string>& out) {
  AvahiBrowser browser;
  return BrowseServices(browser, deadline, domain, service_type, out);
}

Result<std::vector<TCPAddr>> ResolveService(Browser& browser, queue::Deadline deadline,
                                            const std::string& service_type, const std::string& host,
                                            const std::string& domain, const EntrySeen& seen) {
  auto browse = listServices(browser, deadline, domain, service_type);
  if (!browse) return Fail(browse.error());
  const std::string target = TargetName(host, domain);
  for (;;) {
    auto entry = (*browse)->entries().Take(deadline);
    // Unlike in BrowseServices, running out of entries is a failure, whichever way Take reports
    // it.
    if (!entry || !entry->has_value()) return Fail(queue::DeadlineExceeded());  // the browse ends at the deadline
    if (seen) seen(**entry);
    if (ascii::ToLower((*entry)->host_name) == target) return UsableAddresses(**entry);
  }
}

Result<std::vector<TCPAddr>> ResolveService(queue::Deadline deadline, const std::string& service_type,
                                            const std::string& host, const std::string& domain) {
  AvahiBrowser browser;
  return ResolveService(browser, deadline, service_type, host, domain);
}

// The joined name holds at least the ".", so back() is valid even when both parts are empty; that
// gives "." with no second dot.
std::string TargetName(const std::string& host, const std::string& domain) {
  std::string name = ascii::ToLower(host + "." + domain);
  if (name.back() != '.') name.push_back('.');
  return name;
}

std::vector<TCPAddr> UsableAddresses(const ServiceEntry& entry) {
  std::vector<TCPAddr> out;
  // Walking the two lists in this order puts IPv4 first and keeps the order within each family.
  for (const auto* list : {&entry.ipv4, &entry.ipv6}) {
    for (const IPAddress& a : *list) {
      if (a.IsLoopback() || a.IsLinkLocalUnicast()) continue;
      out.push_back(TCPAddr{a, entry.port});
    }
  }
  return out;
}

}  // namespace kv::net::mdns
