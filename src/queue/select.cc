#include "queue/select.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace kv::queue {

const Error& DeadlineExceeded() {
  static const Error error = Error::Sentinel(kDeadlineExceededText);
  return error;
}

namespace internal {
namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the state word is slept on as a plain 32-bit futex");

std::uint32_t* Word(std::atomic<std::uint32_t>* word) { return reinterpret_cast<std::uint32_t*>(word); }

// Sleeps while *word holds expected, until woken or the absolute time on
// the monotonic clock (the steady clock's) passes; nullptr for no limit.
long FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, const timespec* until) {
  return ::syscall(SYS_futex, Word(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, until, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
}

}  // namespace

void Waiter::Wakeup::Run() {
  if (word_ == nullptr) return;
  (void)::syscall(SYS_futex, Word(word_), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
  word_ = nullptr;
}

bool Waiter::Wait(const Deadline& deadline) {
  timespec until{};
  if (!deadline.never()) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.when().time_since_epoch()).count();
    until.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    until.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  }
  for (;;) {
    std::uint32_t s = state_.load(std::memory_order_acquire);
    if (s >= kFired) return true;
    if (s == kIdle && !state_.compare_exchange_weak(s, kSleeping, std::memory_order_acq_rel)) continue;
    // Woken, interrupted, or the word changed before the sleep: look again.
    if (FutexWait(&state_, kSleeping, deadline.never() ? nullptr : &until) != 0 && errno == ETIMEDOUT) {
      return fired();
    }
  }
}

}  // namespace internal

namespace {

// Locks the queues of a select, always in address order so that two
// selects over overlapping queues cannot deadlock (a put or a take locks a
// single queue). A queue given as `except` is left out. The set of locks is
// chosen at run time, which the thread-safety analysis cannot follow.
class LockAll {
 public:
  explicit LockAll(std::span<Case* const> cases, const internal::Selectable* except = nullptr)
      KV_NO_THREAD_SAFETY_ANALYSIS {
    mutexes_.reserve(cases.size());
    for (Case* c : cases) {
      if (&c->selectable() != except) mutexes_.push_back(&c->selectable().mutex());
    }
    std::sort(mutexes_.begin(), mutexes_.end(), std::less<Mutex*>());
    mutexes_.erase(std::unique(mutexes_.begin(), mutexes_.end()), mutexes_.end());
    for (Mutex* m : mutexes_) m->lock();
  }
  ~LockAll() KV_NO_THREAD_SAFETY_ANALYSIS {
    for (auto it = mutexes_.rbegin(); it != mutexes_.rend(); ++it) (*it)->unlock();
  }
  LockAll(const LockAll&) = delete;
  LockAll& operator=(const LockAll&) = delete;

 private:
  std::vector<Mutex*> mutexes_;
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
  if (!waiter.Wait(deadline)) {
    if (waiter.TryClaim()) {
      timed_out = true;
    } else {
      // A queue claimed the waiter just now; let it finish the hand-over.
      (void)waiter.Wait(Deadline::Never());
    }
  }

  // The queue that served the waiter has already dropped its registration;
  // the others still hold theirs and must let go of it before the waiter
  // goes. A lone case that won needs no lock at all.
  const internal::Selectable* served = timed_out ? nullptr : &cases[waiter.index()]->selectable();
  if (cases.size() > (served ? 1u : 0u)) {
    LockAll lock(cases, served);
    for (Case* c : cases) {
      if (&c->selectable() != served) c->selectable().UnregisterLocked(&waiter);
    }
  }
  if (timed_out) return std::unexpected(DeadlineExceeded());
  return static_cast<std::size_t>(waiter.index());
}

}  // namespace kv::queue
