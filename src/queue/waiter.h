// Internals shared by the queues and select: the record of one waiting
// select, and the face a queue shows to it.
#ifndef KV_QUEUE_WAITER_H_
#define KV_QUEUE_WAITER_H_

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kv::queue::internal {

// One waiting select. It is registered as a taker on every queue it waits
// on; the first queue (or the deadline) to claim it serves it, and the
// other registrations become stale and are skipped.
class Waiter {
 public:
  // Claims the waiter; true for exactly one caller.
  bool TryClaim() {
    bool expected = false;
    return claimed_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
  }

  // Called by the claimer once the case's result is in place.
  void Fire(int index) {
    {
      std::lock_guard lock(mu_);
      fired_ = true;
      index_ = index;
    }
    cv_.notify_one();
  }

  std::mutex& mutex() { return mu_; }
  std::condition_variable& cv() { return cv_; }
  bool fired() const { return fired_; }  // read under mutex()
  int index() const { return index_; }   // read under mutex() after fired()

 private:
  std::atomic<bool> claimed_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
  int index_ = -1;
};

// What select needs of every queue, whatever its item type.
class Selectable {
 public:
  virtual std::mutex& mutex() = 0;
  virtual void UnregisterLocked(Waiter* w) = 0;

 protected:
  ~Selectable() = default;
};

}  // namespace kv::queue::internal

#endif  // KV_QUEUE_WAITER_H_
