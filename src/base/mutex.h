// Mutex and MutexLock: std::mutex and a scoped lock that the thread-safety
// analysis understands (base/thread_annotations.h). MutexLock can be
// unlocked and locked again, so a std::condition_variable_any can wait on it.
// TimedMutex and TimedMutexLock: the same over std::timed_mutex, for a lock
// that a thread may give up waiting for at a deadline.
//
// Threads: a mutex is shared between threads; a scoped lock belongs to the
// thread that made it.
#ifndef KV_BASE_MUTEX_H_
#define KV_BASE_MUTEX_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/thread_annotations.h"

namespace kv {

class KV_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() KV_ACQUIRE() { mu_.lock(); }
  void unlock() KV_RELEASE() { mu_.unlock(); }
  bool try_lock() KV_TRY_ACQUIRE(true) { return mu_.try_lock(); }

  // Tells the analysis that the calling thread holds the lock, where it
  // cannot see that for itself (a callback run under a caller's lock).
  void AssertHeld() const KV_ASSERT_CAPABILITY(this) {}

 private:
  std::mutex mu_;
};

// Holds a Mutex for its scope. Not shared between threads.
class KV_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) KV_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() KV_RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // For condition variables, and for work done with the lock let go.
  void lock() KV_ACQUIRE() {
    mu_.lock();
    held_ = true;
  }
  void unlock() KV_RELEASE() {
    mu_.unlock();
    held_ = false;
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

// A mutex that a thread can wait for until a point in time. Made of a
// std::mutex and a condition variable rather than std::timed_mutex, whose
// timed wait (pthread_mutex_clocklock) ThreadSanitizer does not see, so that
// it would report every unlock after a timed lock as unlocking a free mutex.
class KV_CAPABILITY("mutex") TimedMutex {
 public:
  TimedMutex() = default;
  TimedMutex(const TimedMutex&) = delete;
  TimedMutex& operator=(const TimedMutex&) = delete;

  void lock() KV_ACQUIRE() {
    std::unique_lock lock(mu_);
    free_.wait(lock, [this] { return !held_; });
    held_ = true;
  }
  void unlock() KV_RELEASE() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    free_.notify_one();
  }
  bool try_lock() KV_TRY_ACQUIRE(true) {
    std::lock_guard lock(mu_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  // Waits for the lock until `until`; false if it passed first.
  template <typename Clock, typename Duration>
  bool try_lock_until(const std::chrono::time_point<Clock, Duration>& until) KV_TRY_ACQUIRE(true) {
    std::unique_lock lock(mu_);
    if (!free_.wait_until(lock, until, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }

 private:
  std::mutex mu_;  // guards held_
  std::condition_variable free_;
  bool held_ = false;
};

// Takes over a TimedMutex the thread has already locked (lock, or a
// try_lock_until that succeeded) and unlocks it at the end of its scope.
// Not shared between threads.
class KV_SCOPED_CAPABILITY TimedMutexLock {
 public:
  TimedMutexLock(TimedMutex& mu, std::adopt_lock_t) KV_REQUIRES(mu) : mu_(mu) {}
  ~TimedMutexLock() KV_RELEASE() { mu_.unlock(); }
  TimedMutexLock(const TimedMutexLock&) = delete;
  TimedMutexLock& operator=(const TimedMutexLock&) = delete;

 private:
  TimedMutex& mu_;
};

}  // namespace kv

#endif  // KV_BASE_MUTEX_H_
