// Browser: the face of a platform's DNS-SD resolver, as the discovery
// logic (mdns.h) uses it. A browse reports the instances of one service
// type as they come and go; the logic asks for the instances it wants
// resolved to their host, port and addresses.
//
// Threading: every Listener call of a browse runs on the browser's event
// thread, one at a time, in the order the browser learnt things. Start and
// Stop are called from any thread but the event thread; Resolve only from
// the event thread (from a Listener call). A browser runs one browse at a
// time: Start again only after Stop.
//
// Borrowed: the Listener given to Start must outlive the browse, that is,
// until Stop has returned (or the browser is destroyed).
#ifndef KV_NET_MDNS_BROWSER_H_
#define KV_NET_MDNS_BROWSER_H_

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "net/address/ip_address.h"
#include "queue/deadline.h"

namespace kv::net::mdns {

// One advertised service instance, as a browse names it.
struct ServiceInstance {
  std::string name;    // "KV Host"
  std::string type;    // "_kv._tcp"
  std::string domain;  // "local"

  friend auto operator<=>(const ServiceInstance&, const ServiceInstance&) = default;
};

// One advertised service instance, resolved.
struct ServiceEntry {
  std::string instance;   // the instance's name, for logs
  std::string host_name;  // the target host, as advertised, with a final dot
  std::uint16_t port = 0;
  std::vector<IPAddress> ipv4;  // every address of the host, in the order found
  std::vector<IPAddress> ipv6;
};

class Browser {
 public:
  // What a browse reports, on the event thread. A Listener call must not
  // wait for anything that only another thread's progress can give (a
  // taker, a lock held across a Stop).
  class Listener {
   public:
    // The instance is advertised. Comes once for each way the resolver
    // hears of it (per network interface and protocol): the same instance
    // may be found more than once.
    virtual void Found(const ServiceInstance& instance) = 0;
    // The instance is no longer advertised anywhere.
    virtual void Removed(const ServiceInstance& instance) = 0;
    // The outcome of Resolve(instance): its entry, with at least one
    // address, or nothing when it could not be resolved.
    virtual void Resolved(const ServiceInstance& instance, std::optional<ServiceEntry> entry) = 0;
    // The browse has ended: its deadline passed, or Stop was called. The
    // last call of the browse.
    virtual void Ended() = 0;

   protected:
    ~Listener() = default;
  };

  virtual ~Browser() = default;

  // Starts browsing for service_type ("_kv._tcp.") in domain ("local."),
  // until the deadline or Stop. Fails at once, with no Listener call, when
  // the resolver cannot be reached.
  [[nodiscard]] virtual Result<void> Start(queue::Deadline deadline, const std::string& domain,
                                           const std::string& service_type, Listener& listener) = 0;

  // Resolves an instance the browse found; the outcome comes to
  // Listener::Resolved, unless the browse ends first. False, with no
  // Resolved to come, when the resolution cannot start. From the event
  // thread only.
  virtual bool Resolve(const ServiceInstance& instance) = 0;

  // Ends the browse, if one runs, and waits until Listener::Ended has
  // returned; then nothing of the browse runs any more. Not from the event
  // thread. Harmless when no browse runs.
  virtual void Stop() = 0;
};

}  // namespace kv::net::mdns

#endif  // KV_NET_MDNS_BROWSER_H_
