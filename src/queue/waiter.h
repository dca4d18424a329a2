// Internals shared by the queues and select: the record of one waiting
// select, and the face a queue shows to it.
#ifndef KV_QUEUE_WAITER_H_
#define KV_QUEUE_WAITER_H_

#include <atomic>
#include <cstdint>

#include "base/mutex.h"
#include "queue/deadline.h"

namespace kv::queue::internal {

// One waiting select. It is registered as a taker on every queue it waits
// on; the first queue (or the deadline) to claim it serves it, and the
// other registrations become stale and are skipped.
//
// The selecting thread sleeps on the state word itself (a futex), so waking
// it takes one system call and no lock: a woken thread never has to wait
// for a lock its waker still holds.
class Waiter {
 public:
  // What a claimer must do once it has let go of its queue's lock: wake the
  // selecting thread if it sleeps. The waiter itself may be gone by then
  // (its thread saw the result and returned); only the address of its state
  // word is used, for the wake-up call, which at worst wakes some other
  // sleeper on that address early, and every sleeper checks again.
  class Wakeup {
   public:
    Wakeup() = default;
    Wakeup(Wakeup&& o) noexcept : word_(o.word_) { o.word_ = nullptr; }
    Wakeup& operator=(Wakeup&& o) noexcept {
      Run();
      word_ = o.word_;
      o.word_ = nullptr;
      return *this;
    }
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    ~Wakeup() { Run(); }

    // Wakes now (at most once).
    void Run();

   private:
    friend class Waiter;
    explicit Wakeup(std::atomic<std::uint32_t>* word) : word_(word) {}
    std::atomic<std::uint32_t>* word_ = nullptr;
  };

  // Claims the waiter; true for exactly one caller.
  bool TryClaim() {
    bool expected = false;
    return claimed_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
  }

  // Called by the claimer once the case's result is in place. The result
  // is visible to the selecting thread from here on; the returned wake-up
  // is best run after the claimer's queue lock is released.
  [[nodiscard]] Wakeup Fire(int index) {
    const std::uint32_t old = state_.exchange(kFired + static_cast<std::uint32_t>(index), std::memory_order_acq_rel);
    return Wakeup(old == kSleeping ? &state_ : nullptr);
  }

  // Waits until the waiter is fired (true) or the deadline passes (false).
  bool Wait(const Deadline& deadline);

  bool fired() const { return state_.load(std::memory_order_acquire) >= kFired; }
  // Only meaningful once fired().
  int index() const { return static_cast<int>(state_.load(std::memory_order_acquire) - kFired); }

 private:
  static constexpr std::uint32_t kIdle = 0;      // not fired, the thread not asleep
  static constexpr std::uint32_t kSleeping = 1;  // not fired, the thread asleep or about to be
  static constexpr std::uint32_t kFired = 2;     // fired for case (state - kFired)

  std::atomic<bool> claimed_{false};
  std::atomic<std::uint32_t> state_{kIdle};
};

// What select needs of every queue, whatever its item type.
class Selectable {
 public:
  virtual Mutex& mutex() = 0;
  virtual void UnregisterLocked(Waiter* w) = 0;

 protected:
  ~Selectable() = default;
};

}  // namespace kv::queue::internal

#endif  // KV_QUEUE_WAITER_H_
