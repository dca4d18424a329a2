// Queue<T>: a queue between tasks with a fixed capacity.
//
// Capacity 0 is a hand-over point: Put waits until a taker has taken the
// item, and TryPut succeeds only if a taker is waiting at that moment.
// Capacity N buffers up to N items; Put waits only while the buffer is full.
//
// Close ends the queue: waiting and later takers first drain what is
// buffered, then learn that the queue is closed (an empty optional); puts
// fail from then on, and puts that were waiting give up. Closing twice is
// harmless.
//
// Takes can wait together with other takes and a deadline (select.h); the
// first one ready wins. All operations are safe from any thread. A Queue is
// neither copied nor moved: share it by reference or shared_ptr.
#ifndef KV_QUEUE_QUEUE_H_
#define KV_QUEUE_QUEUE_H_

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/error.h"
#include "queue/deadline.h"
#include "queue/waiter.h"

namespace kv::queue {

template <typename T>
class Recv;

template <typename T>
class Queue final : public internal::Selectable {
 public:
  explicit Queue(std::size_t capacity = 0) : capacity_(capacity) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  std::size_t capacity() const { return capacity_; }

  // Puts an item: hands it to a waiting taker, else buffers it when there is
  // room, else waits until a taker takes it. Returns false, and drops the
  // item, when the queue is closed (before or during the wait) or when stop
  // is requested on the token during the wait.
  bool Put(T item, std::stop_token stop = {}) {
    internal::Waiter::Wakeup wake;  // runs after the lock is released
    MutexLock lock(mu_);
    if (closed_) return false;
    if (PutReadyLocked(item, wake)) return true;
    Putter p{&item};
    putters_.push_back(&p);
    put_cv_.wait(lock, stop, [&]() KV_REQUIRES(mu_) { return p.taken || closed_; });
    if (p.taken) return true;
    putters_.erase(std::find(putters_.begin(), putters_.end(), &p));
    return false;
  }

  // Puts an item only if that needs no wait: a taker is waiting, or the
  // buffer has room. On success the item has been moved from; on failure it
  // is left as it was.
  bool TryPut(T& item) {
    internal::Waiter::Wakeup wake;  // runs after the lock is released
    MutexLock lock(mu_);
    return !closed_ && PutReadyLocked(item, wake);
  }
  bool TryPut(T&& item) { return TryPut(item); }

  // Waits for an item; an empty optional means the queue is closed and
  // drained.
  std::optional<T> Take();

  // As Take, giving up with DeadlineExceeded() when the deadline passes.
  [[nodiscard]] Result<std::optional<T>> Take(Deadline deadline);

  // Takes an item only if one is ready now. An empty optional means none
  // was (or the queue is closed).
  std::optional<T> TryTake() {
    MutexLock lock(mu_);
    std::optional<T> out;
    TakeReadyLocked(out);
    return out;
  }

  void Close() {
    std::vector<internal::Waiter::Wakeup> wakes;  // run after the lock is released
    MutexLock lock(mu_);
    if (closed_) return;
    closed_ = true;
    // Waiting takers learn of the close; nothing can be buffered while
    // takers wait, so they have nothing left to drain.
    while (!takers_.empty()) {
      Taker t = takers_.front();
      takers_.pop_front();
      if (t.waiter->TryClaim()) wakes.push_back(t.waiter->Fire(t.index));
    }
    put_cv_.notify_all();
  }

  bool closed() const {
    MutexLock lock(mu_);
    return closed_;
  }

  // Items buffered now.
  std::size_t size() const {
    MutexLock lock(mu_);
    return buffer_.size();
  }

  // Takers waiting now (a waiting select counts once per queue).
  std::size_t waiting_takers() const {
    MutexLock lock(mu_);
    return takers_.size();
  }

 private:
  friend class Recv<T>;

  struct Taker {
    internal::Waiter* waiter;
    int index;
    std::optional<T>* slot;
  };
  struct Putter {
    T* item;
    bool taken = false;
  };

  Mutex& mutex() override KV_RETURN_CAPABILITY(mu_) { return mu_; }

  // Gives the item to the first waiting taker that is still free to take
  // it; takers already served by another queue of their select are dropped.
  // The taker is woken by `wake`, which the caller runs once it has let go
  // of the lock, so that the taker does not wake only to wait for it.
  bool HandToTakerLocked(T& item, internal::Waiter::Wakeup& wake) KV_REQUIRES(mu_) {
    while (!takers_.empty()) {
      Taker t = takers_.front();
      takers_.pop_front();
      if (t.waiter->TryClaim()) {
        *t.slot = std::move(item);
        wake = t.waiter->Fire(t.index);
        return true;
      }
    }
    return false;
  }

  // Puts the item where it needs no wait: to a waiting taker (woken by
  // `wake`, as above), else into the buffer when it has room. False, the
  // item left as it was, when neither can take it.
  bool PutReadyLocked(T& item, internal::Waiter::Wakeup& wake) KV_REQUIRES(mu_) {
    if (HandToTakerLocked(item, wake)) return true;
    if (buffer_.size() >= capacity_) return false;
    buffer_.push_back(std::move(item));
    return true;
  }

  // Takes a ready item into out. Returns true when the take is complete:
  // an item was taken, or the queue is closed and empty (out stays empty).
  bool TakeReadyLocked(std::optional<T>& out) KV_REQUIRES(mu_) {
    if (!buffer_.empty()) {
      out = std::move(buffer_.front());
      buffer_.pop_front();
      if (!putters_.empty()) {
        Putter* p = putters_.front();
        putters_.pop_front();
        buffer_.push_back(std::move(*p->item));
        p->taken = true;
        put_cv_.notify_all();
      }
      return true;
    }
    if (!putters_.empty()) {
      Putter* p = putters_.front();
      putters_.pop_front();
      out = std::move(*p->item);
      p->taken = true;
      put_cv_.notify_all();
      return true;
    }
    return closed_;
  }

  void RegisterLocked(internal::Waiter* w, int index, std::optional<T>* slot) KV_REQUIRES(mu_) {
    takers_.push_back(Taker{w, index, slot});
  }
  // Select calls it with the lock held (through mutex()).
  void UnregisterLocked(internal::Waiter* w) override KV_NO_THREAD_SAFETY_ANALYSIS {
    std::erase_if(takers_, [w](const Taker& t) { return t.waiter == w; });
  }

  const std::size_t capacity_;
  mutable Mutex mu_;
  std::condition_variable_any put_cv_;
  std::deque<T> buffer_ KV_GUARDED_BY(mu_);
  std::deque<Taker> takers_ KV_GUARDED_BY(mu_);
  std::deque<Putter*> putters_ KV_GUARDED_BY(mu_);
  bool closed_ KV_GUARDED_BY(mu_) = false;
};

}  // namespace kv::queue

#include "queue/select.h"

namespace kv::queue {

template <typename T>
std::optional<T> Queue<T>::Take() {
  Recv<T> r(*this);
  (void)Select(Deadline::Never(), r);
  return std::move(r.value);
}

template <typename T>
Result<std::optional<T>> Queue<T>::Take(Deadline deadline) {
  Recv<T> r(*this);
  auto which = Select(deadline, r);
  if (!which) return std::unexpected(which.error());
  return std::move(r.value);
}

}  // namespace kv::queue

#endif  // KV_QUEUE_QUEUE_H_
