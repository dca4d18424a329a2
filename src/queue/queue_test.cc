/*
 * Checks Queue<T> at capacity zero and above: blocking and non-blocking puts, takes with and
 * without a deadline, closing and stopping. Calls that may block mostly run on a second thread,
 * which is joined before its results are read and before the queue it refers to goes away.
 * AwaitTakers lets a test go on once a take is registered; waiting puts have no such count, so
 * those tests sleep briefly instead. The last two tests race many operations and prove delivery
 * with one counter per item.
 */
#include "queue/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/queue_takers.h"

namespace kv::queue {
namespace {

using namespace std::chrono_literals;
using kv::testing::AwaitTakers;

TEST(QueueTest, HandOverPutWaitsForTaker) {
  Queue<int> q;
  std::atomic<bool> put_done{false};
  std::thread putter([&] {
    EXPECT_TRUE(q.Put(7));
    put_done = true;
  });
  // Gives the putter time to block. On a slow machine the check below still passes, so a short
  // sleep can hide a failure but not cause one.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(put_done) << "a put on a hand-over queue returned before anyone took the item";
  EXPECT_EQ(q.Take(), 7);
  putter.join();
  // Read only after the join, because Take can return before the putter has woken and set the
  // flag.
  EXPECT_TRUE(put_done);
  EXPECT_EQ(q.size(), 0u);
}

TEST(QueueTest, HandOverTryPutNeedsWaitingTaker) {
  Queue<std::string> q;
  std::string item = "reply";
  EXPECT_FALSE(q.TryPut(item)) << "no taker waits";
  EXPECT_EQ(item, "reply") << "a failed try-put keeps the item";

  std::optional<std::string> got;
  std::thread taker([&] { got = q.Take(); });
  // With capacity 0 a try-put fails unless a take is already registered, so the order of the two
  // threads matters here.
  AwaitTakers(q, 1);
  EXPECT_TRUE(q.TryPut(item));
  taker.join();
  EXPECT_EQ(got, "reply");
}

TEST(QueueTest, BufferedQueueHoldsCapacityItems) {
  Queue<int> q(2);
  EXPECT_TRUE(q.TryPut(1));
  EXPECT_TRUE(q.Put(2));
  EXPECT_FALSE(q.TryPut(3)) << "buffer full";
  EXPECT_EQ(q.size(), 2u);

  // A third put waits until a take makes room; order is kept.
  std::atomic<bool> put_done{false};
  std::thread putter([&] {
    EXPECT_TRUE(q.Put(3));
    put_done = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(put_done);
  // Taking 1 moves a waiting putter's item into the freed slot under the same lock, so the buffer
  // goes from 1, 2 to 2, 3.
  EXPECT_EQ(q.Take(), 1);
  putter.join();
  EXPECT_EQ(q.Take(), 2);
  EXPECT_EQ(q.Take(), 3);
  EXPECT_EQ(q.TryTake(), std::nullopt);
}

TEST(QueueTest, CloseDrainsThenReportsClosed) {
  Queue<int> q(1);
  ASSERT_TRUE(q.Put(5));
  q.Close();
  q.Close();  // harmless
  EXPECT_TRUE(q.closed());
  // The buffer is still full with 5, yet this returns at once, because Put checks for the close
  // before it looks for room.
  EXPECT_FALSE(q.Put(6));
  int item = 6;
  EXPECT_FALSE(q.TryPut(item));
  EXPECT_EQ(q.Take(), 5) << "buffered items survive the close";
  EXPECT_EQ(q.Take(), std::nullopt);
  // A closed, drained queue completes the take, so the result holds an empty optional, not the
  // deadline error.
  auto r = q.Take(Deadline::After(1s));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, std::nullopt);
}

TEST(QueueTest, CloseWakesWaitingTakersAndPutters) {
  Queue<int> takes;
  Queue<int> puts;
  // Both results start with the opposite of what is expected, so only the threads' calls can make
  // the checks pass.
  std::optional<int> took = 1;
  bool put_ok = true;
  std::thread taker([&] { took = takes.Take(); });
  std::thread putter([&] { put_ok = puts.Put(1); });
  AwaitTakers(takes, 1);
  std::this_thread::sleep_for(10ms);
  takes.Close();
  puts.Close();
  taker.join();
  putter.join();
  EXPECT_EQ(took, std::nullopt);
  EXPECT_FALSE(put_ok);
}

TEST(QueueTest, TakeWithDeadline) {
  Queue<int> q;
  // Read before the deadline is computed, so the measured time cannot fall short of 50ms through
  // the order of the clock reads.
  auto start = std::chrono::steady_clock::now();
  auto r = q.Take(Deadline::After(50ms));
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  EXPECT_EQ(r.error(), DeadlineExceeded());
  EXPECT_GE(waited, 50ms);
  EXPECT_EQ(q.waiting_takers(), 0u) << "a timed-out take leaves no registration behind";

  // An expired deadline still takes an item that is ready.
  Queue<int> ready(1);
  ASSERT_TRUE(ready.Put(3));
  // Select tries its cases before it looks at the clock, so a deadline one second in the past does
  // not hide the buffered 3.
  auto r2 = ready.Take(Deadline::At(Deadline::Clock::now() - 1s));
  ASSERT_TRUE(r2.has_value());
  EXPECT_EQ(*r2, 3);
  // ...and gives up at once when none is.
  auto r3 = ready.Take(Deadline::At(Deadline::Clock::now() - 1s));
  ASSERT_FALSE(r3.has_value());
}

TEST(QueueTest, ItemArrivingBeforeDeadlineIsTaken) {
  Queue<int> q;
  std::thread putter([&] {
    AwaitTakers(q, 1);
    EXPECT_TRUE(q.Put(9));
  });
  auto r = q.Take(Deadline::After(10s));
  putter.join();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 9);
}

TEST(QueueTest, PutGivesUpOnStop) {
  Queue<int> q;
  std::stop_source stop;
  bool ok = true;
  std::thread putter([&] { ok = q.Put(1, stop.get_token()); });
  // The result does not depend on this sleep: a stop requested before Put starts waiting also
  // makes it return false.
  std::this_thread::sleep_for(10ms);
  stop.request_stop();
  putter.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(q.TryTake(), std::nullopt) << "the abandoned item is not left behind";
}

TEST(QueueTest, MoveOnlyItems) {
  Queue<std::unique_ptr<int>> q(1);
  ASSERT_TRUE(q.Put(std::make_unique<int>(4)));
  auto got = q.Take();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(**got, 4);
}

// Many producers and consumers through a hand-over queue: every item arrives
// exactly once.
TEST(QueueTest, ConcurrentHandOverDeliversEachItemOnce) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 2000;
  for (std::size_t capacity : {0u, 3u}) {
    Queue<int> q(capacity);
    std::vector<std::atomic<int>> seen(kProducers * kPerProducer);
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
      threads.emplace_back([&, p] {
        for (int i = 0; i < kPerProducer; ++i) {
          // Numbers are unique across producers: producer 2 at i = 5 sends 4005, and the largest
          // is 7999, the last index of seen.
          int item = p * kPerProducer + i;
          // A failed try-put leaves the item intact, so the same value can go on to the blocking
          // put.
          if (i % 3 == 0 && q.TryPut(item)) continue;
          EXPECT_TRUE(q.Put(item));
        }
      });
    }
    std::atomic<int> taken{0};
    for (int c = 0; c < 3; ++c) {
      threads.emplace_back([&] {
        while (auto item = q.Take()) {
          seen[*item]++;
          taken++;
        }
      });
    }
    // Only the producers, the first four threads, can be joined here; the consumers loop until
    // Close gives them an empty take.
    for (int p = 0; p < kProducers; ++p) threads[p].join();
    while (taken < kProducers * kPerProducer) std::this_thread::sleep_for(1ms);
    q.Close();
    for (std::size_t i = kProducers; i < threads.size(); ++i) threads[i].join();
    for (auto& s : seen) ASSERT_EQ(s.load(), 1);
  }
}

// Takes whose deadlines keep expiring race with puts and try-puts on a
// hand-over queue: an item handed over is taken exactly once, a take that
// timed out took nothing, and no registration outlives its take.
TEST(QueueTest, TakesRacingTheirDeadlinesLoseNothing) {
  constexpr int kItems = 4000;
  Queue<int> q;
  std::vector<std::atomic<int>> seen(kItems);
  std::atomic<int> taken{0}, handed{0};
  std::atomic<bool> done{false};

  std::thread taker([&] {
    while (!done) {
      // The timeout is short enough to expire often while a put is claiming the take. If the put
      // claims first, the take waits for the hand-over and returns the item instead of an error.
      auto r = q.Take(Deadline::After(std::chrono::microseconds(20)));
      if (!r) {
        EXPECT_EQ(r.error(), DeadlineExceeded());
        continue;
      }
      ASSERT_TRUE(r->has_value());
      seen[**r]++;
      taken++;
    }
  });
  std::thread putter([&] {
    for (int i = 0; i < kItems; ++i) {
      if (i % 2 == 0) {
        int item = i;
        if (q.TryPut(item)) handed++;
      } else {
        EXPECT_TRUE(q.Put(i));
        handed++;
      }
    }
  });
  putter.join();
  while (taken < handed) std::this_thread::sleep_for(1ms);
  // The taker notices this after at most one short take; without a deadline it could block for
  // good on the empty queue.
  done = true;
  taker.join();

  int total = 0;
  for (int i = 0; i < kItems; ++i) {
    EXPECT_LE(seen[i].load(), 1) << "item " << i;
    // Odd items went through the blocking put and must arrive; even ones may have been refused, so
    // zero is allowed for them.
    if (i % 2 == 1) {
      EXPECT_EQ(seen[i].load(), 1) << "put " << i;
    }
    total += seen[i].load();
  }
  EXPECT_EQ(total, handed.load());
  EXPECT_EQ(q.waiting_takers(), 0u);
}

}  // namespace
}  // namespace kv::queue
