// Deadline: a point in time after which a wait gives up with the error
// "context deadline exceeded". A deadline can be waited on together with
// queues (select.h); the first one ready wins.
#ifndef KV_QUEUE_DEADLINE_H_
#define KV_QUEUE_DEADLINE_H_

#include <chrono>
#include <optional>

#include "base/error.h"

namespace kv::queue {

// The text of the error a wait returns when its deadline passes.
inline constexpr const char* kDeadlineExceededText = "context deadline exceeded";

// The error value of an expired deadline, created once: compare with
// `err.Is(DeadlineExceeded())`.
const Error& DeadlineExceeded();

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // A deadline that never comes.
  Deadline() = default;
  static Deadline Never() { return Deadline(); }
  static Deadline At(Clock::time_point when) { return Deadline(when); }
  static Deadline After(Clock::duration d) { return Deadline(Clock::now() + d); }

  bool never() const { return !when_.has_value(); }
  // Only meaningful when !never().
  Clock::time_point when() const { return *when_; }
  bool Expired() const { return when_.has_value() && Clock::now() >= *when_; }

 private:
  explicit Deadline(Clock::time_point when) : when_(when) {}
  std::optional<Clock::time_point> when_;
};

}  // namespace kv::queue

#endif  // KV_QUEUE_DEADLINE_H_
