/*
 * Checks Select over several queues: which case wins, what the losing cases leave untouched, and
 * how deadlines and closes end the wait. Feeding threads use AwaitTakers to act only once the
 * select is registered, which forces the sleeping path instead of the first look at the queues.
 * The last two tests race selects against producers and count items to show that none is lost or
 * taken twice.
 */
#include "queue/select.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "queue/queue.h"
#include "testing/queue_takers.h"

namespace kv::queue {
namespace {

using namespace std::chrono_literals;
using kv::testing::AwaitTakers;

TEST(SelectTest, FirstReadyWinsAndOnlyItTakes) {
  Queue<int> a(1), b(1);
  Queue<std::string> c(1);
  ASSERT_TRUE(b.Put(2));
  ASSERT_TRUE(c.Put("three"));
  Recv<int> ra(a), rb(b);
  Recv<std::string> rc(c);
  // Cases are tried in argument order: a is empty, b yields 2, and the search stops before c is
  // asked.
  auto which = Select(Deadline::Never(), ra, rb, rc);
  ASSERT_TRUE(which.has_value());
  EXPECT_EQ(*which, 1u) << "of two ready cases the earlier in the list wins";
  EXPECT_EQ(rb.value, 2);
  EXPECT_FALSE(rc.value.has_value());
  EXPECT_EQ(c.size(), 1u) << "the losing case took nothing";
}

TEST(SelectTest, WakesForWhicheverQueueIsFed) {
  for (int target = 0; target < 3; ++target) {
    Queue<int> q0, q1, q2;
    Queue<int>* queues[] = {&q0, &q1, &q2};
    std::thread putter([&] {
      // Select registers with its queues while holding all their locks, so a taker seen on one
      // queue means the others have theirs too.
      AwaitTakers(*queues[target], 1);
      EXPECT_TRUE(queues[target]->TryPut(100 + target)) << "a waiting select counts as a waiting taker";
    });
    Recv<int> r0(q0), r1(q1), r2(q2);
    auto which = Select(Deadline::After(10s), r0, r1, r2);
    putter.join();
    ASSERT_TRUE(which.has_value());
    EXPECT_EQ(*which, static_cast<std::size_t>(target));
    Recv<int>* rs[] = {&r0, &r1, &r2};
    EXPECT_EQ(rs[target]->value, 100 + target);
    // The winning queue dropped its registration when it served the select; Select removes the
    // other two before it returns, since they point at a waiter on its stack.
    for (Queue<int>* q : queues) EXPECT_EQ(q->waiting_takers(), 0u) << "registrations are removed";
  }
}

TEST(SelectTest, DeadlineAlone) {
  Queue<int> a;
  Recv<int> ra(a);
  auto start = std::chrono::steady_clock::now();
  auto which = Select(Deadline::After(30ms), ra);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  ASSERT_FALSE(which.has_value());
  EXPECT_EQ(which.error().message(), "context deadline exceeded");
  int item = 1;
  EXPECT_FALSE(a.TryPut(item)) << "a timed-out select no longer takes";

  // With no cases nothing can win, so this is a plain sleep that ends in the deadline error.
  auto slept = Select(Deadline::After(1ms));
  EXPECT_FALSE(slept.has_value());
}

// The completion queue of an exchange: capacity 1, closed with no item on
// success, one error put and then closed on failure.
TEST(SelectTest, CompletionQueueClosedWithoutItemMeansSuccess) {
  Queue<Error> complete(1);
  Queue<int> messages;
  Recv<int> rm(messages);
  Recv<Error> rc(complete);
  std::thread finisher([&] {
    AwaitTakers(complete, 1);
    complete.Close();
  });
  auto which = Select(Deadline::Never(), rm, rc);
  finisher.join();
  ASSERT_TRUE(which.has_value());
  EXPECT_EQ(*which, 1u);
  EXPECT_TRUE(rc.closed());

  // The error is buffered before the close and a take drains first, so failure shows as a value
  // where success shows as an empty one.
  Queue<Error> failed(1);
  ASSERT_TRUE(failed.TryPut(Error("malformed auth reply"))) << "putting the failure never waits";
  failed.Close();
  Recv<Error> rf(failed);
  ASSERT_EQ(Select(Deadline::Never(), rf).value(), 0u);
  ASSERT_TRUE(rf.value.has_value());
  EXPECT_EQ(rf.value->message(), "malformed auth reply");
}

TEST(SelectTest, ClosingAQueueWakesSelect) {
  Queue<int> a, b;
  std::thread closer([&] {
    AwaitTakers(b, 1);
    b.Close();
  });
  Recv<int> ra(a), rb(b);
  auto which = Select(Deadline::After(10s), ra, rb);
  closer.join();
  ASSERT_TRUE(which.has_value());
  EXPECT_EQ(*which, 1u);
  EXPECT_TRUE(rb.closed());
}

// Producers race with selects whose deadlines keep expiring: no item is lost
// or delivered twice, whichever side wins each race.
TEST(SelectTest, RacingDeadlinesLoseNothing) {
  constexpr int kItems = 3000;
  Queue<int> a, b;
  // Room for one item lets the final put return without a waiting taker. Listed first in the
  // select, this queue wins as index 0.
  Queue<int> stop(1);
  // Queue a carries 0 to 2999 and b carries 3000 to 5999, so each item has its own counter.
  std::vector<std::atomic<int>> seen(2 * kItems);
  std::atomic<int> received{0};
  std::atomic<int> tried{0}, handed{0};

  std::thread consumer([&] {
    for (;;) {
      Recv<int> ra(a), rb(b), rs(stop);
      auto which = Select(Deadline::After(std::chrono::microseconds(50)), rs, ra, rb);
      if (!which) continue;
      if (*which == 0) return;
      auto& v = *which == 1 ? ra.value : rb.value;
      ASSERT_TRUE(v.has_value());
      seen[*v]++;
      received++;
    }
  });
  std::thread blocking([&] {
    for (int i = 0; i < kItems; ++i) EXPECT_TRUE(a.Put(i));
  });
  std::thread trying([&] {
    for (int i = 0; i < kItems; ++i) {
      int item = kItems + i;
      tried++;
      // Succeeds only while the consumer is registered on b, so the number handed over varies from
      // run to run.
      if (b.TryPut(item)) handed++;
      if (i % 64 == 0) std::this_thread::yield();
    }
  });
  blocking.join();
  trying.join();
  while (received < kItems + handed) std::this_thread::sleep_for(1ms);
  // Sent only after the count has reached 3000 plus the successful try-puts, both producers being
  // done, so the consumer does not leave early.
  ASSERT_TRUE(stop.Put(0));
  consumer.join();

  int total = 0;
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(seen[i].load(), 1) << "blocking put " << i;
  for (auto& s : seen) {
    EXPECT_LE(s.load(), 1);
    total += s.load();
  }
  EXPECT_EQ(total, kItems + handed.load()) << "every successful try-put was received";
}

// Two selects over the same queues in opposite orders, fed concurrently, do
// not deadlock.
TEST(SelectTest, OverlappingSelectsShareQueues) {
  constexpr int kItems = 2000;
  Queue<int> a, b;
  std::atomic<int> got{0};
  // The flipped argument order does not change the locking order, because Select sorts the mutexes
  // by address before locking them.
  auto consume = [&](bool flip) {
    while (got < 2 * kItems) {
      Recv<int> ra(a), rb(b);
      // The deadline lets a consumer recheck the count. Once the other one has taken the last of
      // the 4000 items, a select without it would wait forever.
      auto which = flip ? Select(Deadline::After(5ms), rb, ra) : Select(Deadline::After(5ms), ra, rb);
      if (which) got++;
    }
  };
  std::thread c1(consume, false), c2(consume, true);
  std::thread p1([&] {
    for (int i = 0; i < kItems; ++i) EXPECT_TRUE(a.Put(i));
  });
  std::thread p2([&] {
    for (int i = 0; i < kItems; ++i) EXPECT_TRUE(b.Put(i));
  });
  p1.join();
  p2.join();
  c1.join();
  c2.join();
  EXPECT_EQ(got.load(), 2 * kItems);
}

}  // namespace
}  // namespace kv::queue
