// Test support: a Browser (net/mdns/browser.h) over a scripted network, for
// the discovery logic's tests without avahi-daemon.
//
// The script is a list of reports (an instance found or removed), made in
// order at the start of every browse and at once to a browse that runs,
// and the entry each instance resolves to. A browse runs its Listener calls
// on one event thread of the fake, in order: the reports, then each
// resolution after whatever was queued before it was asked for. The browse
// ends at its deadline or Stop, also with calls still queued.
//
// Threading: the script, FailStart and what was asked (the accessors) are
// safe from any thread; the Browser methods keep browser.h's contract. The
// Listener given to Start must outlive the browse.
#ifndef KV_TESTING_FAKE_BROWSER_H_
#define KV_TESTING_FAKE_BROWSER_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "net/mdns/browser.h"

namespace kv::testing {

class FakeBrowser final : public net::mdns::Browser {
 public:
  using ServiceInstance = net::mdns::ServiceInstance;
  using ServiceEntry = net::mdns::ServiceEntry;

  struct Report {
    bool found = true;  // false: removed
    ServiceInstance instance;
  };

  FakeBrowser() = default;
  ~FakeBrowser() override;  // stops a running browse
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  // Adds a report to the script.
  void Add(Report report);
  // What Resolve gives for the instance; one with no entry cannot be
  // resolved (Resolved with nothing).
  void SetEntry(const ServiceInstance& instance, ServiceEntry entry);
  // Both: the instance resolves to entry, and is found.
  void Advertise(const ServiceInstance& instance, ServiceEntry entry);
  // The error every later Start fails with, as a resolver that cannot be
  // reached.
  void FailStart(Error error);

  // What the last Start asked for.
  std::string domain() const;
  std::string service_type() const;
  // Every Resolve so far, in order.
  std::vector<ServiceInstance> resolves() const;

  [[nodiscard]] Result<void> Start(queue::Deadline deadline, const std::string& domain,
                                   const std::string& service_type, Listener& listener) override;
  bool Resolve(const ServiceInstance& instance) override;
  void Stop() override;

 private:
  using Call = std::function<void(Listener&)>;
  void PostLocked(Call call) KV_REQUIRES(mu_);
  void Run(std::stop_token stop, queue::Deadline deadline, Listener& listener) KV_EXCLUDES(mu_);

  mutable Mutex mu_;
  std::condition_variable_any cv_;
  std::vector<Report> script_ KV_GUARDED_BY(mu_);
  std::map<ServiceInstance, ServiceEntry> entries_ KV_GUARDED_BY(mu_);
  std::optional<Error> start_error_ KV_GUARDED_BY(mu_);
  std::string domain_ KV_GUARDED_BY(mu_);
  std::string service_type_ KV_GUARDED_BY(mu_);
  std::vector<ServiceInstance> resolves_ KV_GUARDED_BY(mu_);
  bool running_ KV_GUARDED_BY(mu_) = false;
  std::deque<Call> calls_ KV_GUARDED_BY(mu_);  // for the running browse
  std::jthread events_;  // the event thread; started and joined by the thread that calls Start and Stop
};

}  // namespace kv::testing

#endif  // KV_TESTING_FAKE_BROWSER_H_
