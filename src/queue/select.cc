#include "queue/select.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

namespace kv::queue {

const Error& DeadlineExceeded() {
  static const Error error(kDeadlineExceededText);
  return error;
}

namespace {

// Locks the queues of a select, always in address order so that two
// selects over overlapping queues cannot deadlock (a put or a take locks a
// single queue).
class LockAll {
 public:
  explicit LockAll(std::span<Case* const> cases) {
    mutexes_.reserve(cases.size());
    for (Case* c : cases) mutexes_.push_back(&c->selectable().mutex());
    std::sort(mutexes_.begin(), mutexes_.end(), std::less<std::mutex*>());
    mutexes_.erase(std::unique(mutexes_.begin(), mutexes_.end()), mutexes_.end());
    for (std::mutex* m : mutexes_) m->lock();
  }
  ~LockAll() {
    for (auto it = mutexes_.rbegin(); it != mutexes_.rend(); ++it) (*it)->unlock();
  }
  LockAll(const LockAll&) = delete;
  LockAll& operator=(const LockAll&) = delete;

 private:
  std::vector<std::mutex*> mutexes_;
};

}  // namespace

Result<std::size_t> SelectCases(Deadline deadline, std::span<Case* const> cases) {
  internal::Waiter waiter;
  {
    LockAll lock(cases);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (cases[i]->TryLocked()) return i;
    }
    if (deadline.Expired()) return std::unexpected(DeadlineExceeded());
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i]->RegisterLocked(&waiter, static_cast<int>(i));
  }

  bool timed_out = false;
  {
    std::unique_lock wl(waiter.mutex());
    auto fired = [&] { return waiter.fired(); };
    if (deadline.never()) {
      waiter.cv().wait(wl, fired);
    } else if (!waiter.cv().wait_until(wl, deadline.when(), fired)) {
      if (waiter.TryClaim()) {
        timed_out = true;
      } else {
        // A queue claimed the waiter just now; let it finish the hand-over.
        waiter.cv().wait(wl, fired);
      }
    }
  }

  {
    LockAll lock(cases);
    for (Case* c : cases) c->selectable().UnregisterLocked(&waiter);
  }
  if (timed_out) return std::unexpected(DeadlineExceeded());
  std::lock_guard wl(waiter.mutex());
  return static_cast<std::size_t>(waiter.index());
}

}  // namespace kv::queue
