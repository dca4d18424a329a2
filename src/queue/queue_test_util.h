// Test helper for the queue tests.
#ifndef KV_QUEUE_QUEUE_TEST_UTIL_H_
#define KV_QUEUE_QUEUE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>

#include "queue/queue.h"

namespace kv::queue {

// Waits (bounded) until the queue has n takers waiting.
template <typename T>
void AwaitTakers(const Queue<T>& q, std::size_t n) {
  for (int i = 0; i < 5000 && q.waiting_takers() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(q.waiting_takers(), n);
}

}  // namespace kv::queue

#endif  // KV_QUEUE_QUEUE_TEST_UTIL_H_
