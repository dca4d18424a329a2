// AvahiBrowser: the Browser (browser.h) of avahi-daemon, reached over D-Bus
// through the Avahi client library, which it opens on the first Start
// (avahi_library.h).
//
// Each browse has its own Avahi client on an AvahiSimplePoll, iterated by
// one thread, the event thread, from Start until the deadline or Stop; every
// Avahi callback and every Listener call runs there, and that thread frees
// every Avahi object of the browse once Listener::Ended has returned.
//
// Threading and borrowed references: as browser.h says. Start and Stop
// (and the destructor, which stops) are not called concurrently with each
// other.
#ifndef KV_NET_MDNS_AVAHI_BROWSER_H_
#define KV_NET_MDNS_AVAHI_BROWSER_H_

#include <memory>
#include <string>

#include "net/mdns/browser.h"

namespace kv::net::mdns {

class AvahiBrowser final : public Browser {
 public:
  AvahiBrowser();
  ~AvahiBrowser() override;  // stops a running browse
  AvahiBrowser(const AvahiBrowser&) = delete;
  AvahiBrowser& operator=(const AvahiBrowser&) = delete;

  // Fails at once when the library cannot be opened ("DNS-SD service
  // discovery requires the Avahi client library: ...") or the daemon cannot
  // be reached, with Avahi's text ("Daemon not running").
  [[nodiscard]] Result<void> Start(queue::Deadline deadline, const std::string& domain,
                                   const std::string& service_type, Listener& listener) override;
  bool Resolve(const ServiceInstance& instance) override;
  void Stop() override;

  struct Session;  // one browse, the Avahi side

 private:
  std::unique_ptr<Session> session_;
};

}  // namespace kv::net::mdns

#endif  // KV_NET_MDNS_AVAHI_BROWSER_H_
