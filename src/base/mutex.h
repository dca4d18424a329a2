// Mutex and MutexLock: std::mutex and a scoped lock that the thread-safety
// analysis understands (base/thread_annotations.h). MutexLock can be
// unlocked and locked again, so a std::condition_variable_any can wait on it.
#ifndef KV_BASE_MUTEX_H_
#define KV_BASE_MUTEX_H_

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

}  // namespace kv

#endif  // KV_BASE_MUTEX_H_
