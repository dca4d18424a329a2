// Multicast DNS service discovery through the system's DNS-SD resolver
// (avahi-daemon, reached over D-Bus by the Avahi client library).
//
// listServices browses for one service type and hands each advertised
// instance over, once, on a queue of capacity 0; BrowseServices relays the
// host names of a browse until its deadline; ResolveService waits for the
// first instance whose host name is the one asked for and returns its
// usable TCP addresses.
//
// Every call creates its own Avahi client and browse and frees them before
// it returns, also when the deadline passes; no thread of a call outlives
// it.
#ifndef KV_NET_MDNS_MDNS_H_
#define KV_NET_MDNS_MDNS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "net/address/ip_address.h"
#include "queue/deadline.h"
#include "queue/queue.h"

namespace kv::net::mdns {

// One advertised service instance.
struct ServiceEntry {
  std::string instance;   // the instance's name, for logs
  std::string host_name;  // the target host, as advertised, with a final dot
  std::uint16_t port = 0;
  std::vector<IPAddress> ipv4;  // every address of the host, in the order found
  std::vector<IPAddress> ipv6;
};

using EntryQueue = queue::Queue<ServiceEntry>;

// One running browse. Its entry queue is closed when the browse ends: at
// the deadline, or when Cancel is called or the Browse is destroyed; the
// destructor waits for the browse's threads and frees its Avahi objects.
class Browse {
 public:
  ~Browse();
  Browse(const Browse&) = delete;
  Browse& operator=(const Browse&) = delete;

  // The hand-over queue (capacity 0) of the instances found: each instance
  // once, as soon as its addresses are known.
  EntryQueue& entries() { return *entries_; }

  // Ends the browse now.
  void Cancel();

  struct State;  // the Avahi side

 private:
  friend Result<std::unique_ptr<Browse>> listServices(queue::Deadline, std::string, std::string);
  Browse();
  std::shared_ptr<EntryQueue> entries_;
  std::unique_ptr<State> state_;
};

// Starts browsing for service_type ("_kv._tcp.") in domain (empty means
// "local.") until the deadline. Fails at once when the resolver cannot be
// reached, with its text ("Daemon not running").
Result<std::unique_ptr<Browse>> listServices(queue::Deadline deadline, std::string domain, std::string service_type);

// Puts the host name of every instance found on out, waiting each time
// until it is taken, until the deadline; then returns no error. Fails at
// once only when the browse cannot start.
Result<void> BrowseServices(queue::Deadline deadline, const std::string& domain, const std::string& service_type,
                            queue::Queue<std::string>& out);

// The usable addresses of the first instance whose host name, lower-cased,
// is TargetName(host, domain): IPv4 first, loopback and link-local left
// out, each with the instance's port. The list may be empty. When nothing
// matches before the deadline, the deadline's error.
Result<std::vector<TCPAddr>> ResolveService(queue::Deadline deadline, const std::string& service_type,
                                            const std::string& host, const std::string& domain);

// host and domain joined by ".", lower-cased, with one final "." added
// unless it already ends in one: ("Office-Mac", "local.") gives
// "office-mac.local.".
std::string TargetName(const std::string& host, const std::string& domain);

// The entry's addresses as ResolveService returns them.
std::vector<TCPAddr> UsableAddresses(const ServiceEntry& entry);

}  // namespace kv::net::mdns

#endif  // KV_NET_MDNS_MDNS_H_
