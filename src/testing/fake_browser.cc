/*
 * Turns scripted reports and resolve requests into closures on one queue, which an event thread
 * drains into the Listener. Start refills the queue from the script and launches the thread; Add
 * and Resolve append to it while the thread waits. One mutex guards the script, the queue and the
 * recorded requests, and is released around Listener calls.
 */
#include "testing/fake_browser.h"

#include <utility>

namespace kv::testing {

FakeBrowser::~FakeBrowser() { Stop(); }

void FakeBrowser::PostLocked(Call call) {
  calls_.push_back(std::move(call));
  cv_.notify_all();
}

namespace {

// The Listener call that makes a report.
std::function<void(net::mdns::Browser::Listener&)> ReportCall(const FakeBrowser::Report& report) {
  // Captured by value, since the call runs later, without the lock, when script_ may have
  // reallocated.
  return [report](net::mdns::Browser::Listener& l) {
    if (report.found) {
      l.Found(report.instance);
    } else {
      l.Removed(report.instance);
    }
  };
}

}  // namespace

void FakeBrowser::Add(Report report) {
  MutexLock lock(mu_);
  script_.push_back(report);
  if (running_) PostLocked(ReportCall(report));
}

void FakeBrowser::SetEntry(const ServiceInstance& instance, ServiceEntry entry) {
  MutexLock lock(mu_);
  entries_[instance] = std::move(entry);
}

void FakeBrowser::Advertise(const ServiceInstance& instance, ServiceEntry entry) {
  // The entry goes in first, so a Listener that resolves from within Found already gets it.
  SetEntry(instance, std::move(entry));
  Add(Report{true, instance});
}

void FakeBrowser::FailStart(Error error) {
  MutexLock lock(mu_);
  start_error_ = std::move(error);
}

std::string FakeBrowser::domain() const {
  MutexLock lock(mu_);
  return domain_;
}

std::string FakeBrowser::service_type() const {
  MutexLock lock(mu_);
  return service_type_;
}

std::vector<FakeBrowser::ServiceInstance> FakeBrowser::resolves() const {
  MutexLock lock(mu_);
  return resolves_;
}

Result<void> FakeBrowser::Start(queue::Deadline deadline, const std::string& domain,
                                const std::string& service_type, Listener& listener) {
  // Must come before the lock: Run needs mu_ to finish, so joining while holding it would
  // deadlock.
  Stop();  // a browse that ended at its deadline
  MutexLock lock(mu_);
  domain_ = domain;
  service_type_ = service_type;
  if (start_error_) return Fail(*start_error_);
  running_ = true;
  // Drops resolutions queued while no browse was running.
  calls_.clear();
  for (const Report& report : script_) PostLocked(ReportCall(report));
  events_ = std::jthread([this, deadline, &listener](std::stop_token stop) { Run(stop, deadline, listener); });
  return {};
}

bool FakeBrowser::Resolve(const ServiceInstance& instance) {
  MutexLock lock(mu_);
  resolves_.push_back(instance);
  std::optional<ServiceEntry> entry;
  // Looked up now, so a later SetEntry doesn't alter an answer already queued.
  if (auto e = entries_.find(instance); e != entries_.end()) entry = e->second;
  PostLocked([instance, entry](Listener& l) { l.Resolved(instance, entry); });
  return true;
}

void FakeBrowser::Stop() {
  if (!events_.joinable()) return;
  events_.request_stop();
  events_.join();
}

void FakeBrowser::Run(std::stop_token stop, queue::Deadline deadline, Listener& listener) {
  MutexLock lock(mu_);
  for (;;) {
    const auto ready = [this]() KV_REQUIRES(mu_) { return !calls_.empty(); };
    if (deadline.never()) {
      cv_.wait(lock, stop, ready);
    } else {
      cv_.wait_until(lock, stop, deadline.when(), ready);
    }
    if (stop.stop_requested() || deadline.Expired() || calls_.empty()) break;
    Call call = std::move(calls_.front());
    calls_.pop_front();
    // Lets the Listener call Resolve or Add, which lock mu_ themselves.
    lock.unlock();
    call(listener);
    lock.lock();
  }
  // Cleared before Ended, so a report added from there on waits for the next Start.
  running_ = false;
  calls_.clear();
  lock.unlock();
  listener.Ended();
}

}  // namespace kv::testing
