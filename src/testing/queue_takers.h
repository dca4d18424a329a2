// Test support: waiting until a queue has takers waiting on it.
#ifndef KV_TESTING_QUEUE_TAKERS_H_
#define KV_TESTING_QUEUE_TAKERS_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>

#include "queue/queue.h"

namespace kv::testing {

// Waits (bounded) until the queue has n takers waiting.
template <typename T>
void AwaitTakers(const queue::Queue<T>& q, std::size_t n) {
  for (int i = 0; i < 5000 && q.waiting_takers() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(q.waiting_takers(), n);
}

}  // namespace kv::testing

#endif  // KV_TESTING_QUEUE_TAKERS_H_
