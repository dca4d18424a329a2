// Waiting on several queues, and a deadline, at once.
//
//   queue::Recv<Message> reply(replies);
//   queue::Recv<Error> failure(client.Error());
//   auto which = queue::Select(queue::Deadline::After(5s), reply, failure);
//   if (!which) ...                 // the deadline passed first
//   else if (*which == 0) ...       // reply.value holds the message
//
// The first case ready wins. When several are ready at the moment Select
// looks, the earliest in the argument list wins, so callers order the cases
// by priority. A case whose queue is closed (and drained) is ready with an
// empty value.
#ifndef KV_QUEUE_SELECT_H_
#define KV_QUEUE_SELECT_H_

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>

#include "base/error.h"
#include "queue/deadline.h"
#include "queue/waiter.h"

namespace kv::queue {

template <typename T>
class Queue;

// The face of a case that Select drives.
class Case {
 public:
  virtual internal::Selectable& selectable() = 0;
  // Under the queue's lock: takes a ready item (or notes the close).
  virtual bool TryLocked() = 0;
  // Under the queue's lock: registers the waiter as a taker.
  virtual void RegisterLocked(internal::Waiter* w, int index) = 0;

 protected:
  ~Case() = default;
};

// A take from a queue, as one case of a select.
template <typename T>
class Recv final : public Case {
 public:
  explicit Recv(Queue<T>& q) : q_(q) {}

  // The item taken when this case won; empty when the queue was closed.
  std::optional<T> value;

  bool closed() const { return !value.has_value(); }

  internal::Selectable& selectable() override { return q_; }
  // Select calls these with the queue's lock held (through selectable()).
  bool TryLocked() override KV_NO_THREAD_SAFETY_ANALYSIS { return q_.TakeReadyLocked(value); }
  void RegisterLocked(internal::Waiter* w, int index) override KV_NO_THREAD_SAFETY_ANALYSIS {
    q_.RegisterLocked(w, index, &value);
  }

 private:
  Queue<T>& q_;
};

// Waits until one of the cases is ready or the deadline passes. Returns the
// index of the case that won, or DeadlineExceeded(). Only the winning case
// has taken anything. A queue may appear in at most one case.
[[nodiscard]] Result<std::size_t> SelectCases(Deadline deadline, std::span<Case* const> cases);

template <typename... Cases>
[[nodiscard]] Result<std::size_t> Select(Deadline deadline, Cases&... cases) {
  Case* const list[] = {static_cast<Case*>(&cases)..., nullptr};
  return SelectCases(deadline, std::span<Case* const>(list, sizeof...(Cases)));
}

// Sleeps until the deadline (a select with no case).
[[nodiscard]] inline Result<std::size_t> Select(Deadline deadline) { return SelectCases(deadline, {}); }

}  // namespace kv::queue

#endif  // KV_QUEUE_SELECT_H_
