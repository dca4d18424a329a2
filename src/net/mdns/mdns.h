// Multicast DNS service discovery over a Browser (browser.h): by default
// the system's DNS-SD resolver (avahi-daemon, reached over D-Bus by the
// Avahi client library, avahi_browser.h).
//
// listServices browses for one service type and hands each advertised
// instance over, once, on a queue; BrowseServices relays the host names of
// a browse until its deadline; ResolveService waits for the first instance
// whose host name is the one asked for and returns its usable TCP
// addresses.
//
// Every call runs its own browse and ends it before it returns, also when
// the deadline passes. No call starts a thread of its own: the browser's
// event thread delivers on the queue, and the calling thread takes from it.
// The functions are safe from any thread; a Browser passed in is borrowed
// for the call (for listServices: until the Browse is destroyed) and runs
// one browse at a time.
#ifndef KV_NET_MDNS_MDNS_H_
#define KV_NET_MDNS_MDNS_H_

#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "net/address/ip_address.h"
#include "net/mdns/browser.h"
#include "queue/deadline.h"
#include "queue/queue.h"

namespace kv::net::mdns {

using EntryQueue = queue::Queue<ServiceEntry>;

// Called on the calling thread with every instance a browse or a resolve
// delivers, as it arrives, before it is relayed or matched: for the caller
// to tell what it is waiting for. It must not wait for anything.
using EntrySeen = std::function<void(const ServiceEntry& entry)>;

// One running browse. Its entry queue is closed when the browse ends: at
// the deadline, or when Cancel is called or the Browse is destroyed.
//
// Threading: entries() and ended() from any thread; Cancel from any thread,
// but not during the destruction. The destructor ends the browse and waits
// until the browser has let go of it.
class Browse final : private Browser::Listener {
 public:
  ~Browse();
  Browse(const Browse&) = delete;
  Browse& operator=(const Browse&) = delete;

  // The instances found, each once, as soon as its addresses are known.
  // The queue buffers them, so that the browse never waits for a taker.
  // An instance that leaves before it is resolved is not delivered (a later
  // report of it starts again); one that leaves later stays delivered.
  EntryQueue& entries() { return entries_; }

  // Stop is requested on it when the browse ends.
  std::stop_token ended() const { return ended_.get_token(); }

  // Ends the browse now, and waits until it has ended.
  void Cancel();

 private:
  friend Result<std::unique_ptr<Browse>> listServices(Browser&, queue::Deadline, std::string, std::string);
  friend Result<std::unique_ptr<Browse>> listServices(queue::Deadline, std::string, std::string);
  Browse(Browser& browser, std::unique_ptr<Browser> owned);

  // Browser::Listener, on the browser's event thread.
  void Found(const ServiceInstance& instance) override;
  void Removed(const ServiceInstance& instance) override;
  void Resolved(const ServiceInstance& instance, std::optional<ServiceEntry> entry) override;
  void Ended() override;

  std::unique_ptr<Browser> owned_;  // the browser, when the Browse owns it
  Browser& browser_;
  EntryQueue entries_;
  std::stop_source ended_;
  // The instances being resolved (false) or delivered (true); on the event
  // thread only.
  std::map<ServiceInstance, bool> instances_;
};

// Starts browsing with browser for service_type ("_kv._tcp.") in domain
// (empty means "local.") until the deadline. Fails at once when the
// resolver cannot be reached, with its text ("Daemon not running"). The
// browser must outlive the Browse.
[[nodiscard]] Result<std::unique_ptr<Browse>> listServices(Browser& browser, queue::Deadline deadline,
                                                           std::string domain, std::string service_type);
// The same with the system's resolver, owned by the Browse.
[[nodiscard]] Result<std::unique_ptr<Browse>> listServices(queue::Deadline deadline, std::string domain,
                                                           std::string service_type);

// Puts the host name of every instance found on out, waiting each time
// until it is taken, until the deadline; then returns no error. Fails at
// once only when the browse cannot start. `seen` hears of every instance.
[[nodiscard]] Result<void> BrowseServices(Browser& browser, queue::Deadline deadline, const std::string& domain,
                                          const std::string& service_type, queue::Queue<std::string>& out,
                                          const EntrySeen& seen = {});
[[nodiscard]] Result<void> BrowseServices(queue::Deadline deadline, const std::string& domain,
                                          const std::string& service_type, queue::Queue<std::string>& out);

// The usable addresses of the first instance whose host name, lower-cased,
// is TargetName(host, domain): IPv4 first, loopback and link-local left
// out, each with the instance's port. The list may be empty. When nothing
// matches before the deadline, the deadline's error. `seen` hears of every
// instance that arrives, the matching one included.
[[nodiscard]] Result<std::vector<TCPAddr>> ResolveService(Browser& browser, queue::Deadline deadline,
                                                          const std::string& service_type, const std::string& host,
                                                          const std::string& domain, const EntrySeen& seen = {});
[[nodiscard]] Result<std::vector<TCPAddr>> ResolveService(queue::Deadline deadline, const std::string& service_type,
                                                          const std::string& host, const std::string& domain);

// host and domain joined by ".", lower-cased, with one final "." added
// unless it already ends in one: ("Office-Mac", "local.") gives
// "office-mac.local.".
std::string TargetName(const std::string& host, const std::string& domain);

// The entry's addresses as ResolveService returns them.
std::vector<TCPAddr> UsableAddresses(const ServiceEntry& entry);

}  // namespace kv::net::mdns

#endif  // KV_NET_MDNS_MDNS_H_
