#include "kvd_sim/failure_delays.h"

#include <gtest/gtest.h>

namespace kv::kvdsim {
namespace {

using std::chrono::milliseconds;

TEST(FailureDelays, GrowPerPeerAndAreForgottenInTime) {
  FailureDelays delays(milliseconds(2000));
  const auto t = FailureDelays::Clock::now();
  // One peer's failures double the wait up to 16 times the first.
  const milliseconds expected[] = {milliseconds(2000), milliseconds(4000), milliseconds(8000), milliseconds(16000),
                                   milliseconds(32000), milliseconds(32000)};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(delays.Failed("uid 1000", t + std::chrono::seconds(i)), expected[i]) << "failure " << i + 1;
  }
  // Another peer starts at the first wait.
  EXPECT_EQ(delays.Failed("127.0.0.2", t), milliseconds(2000));
  // A peer silent for longer than the memory starts again.
  EXPECT_EQ(delays.Failed("uid 1000", t + FailureDelays::kMemory + std::chrono::minutes(1)), milliseconds(2000));
}

TEST(FailureDelays, RemembersABoundedNumberOfPeers) {
  FailureDelays delays(milliseconds(1));
  const auto t = FailureDelays::Clock::now();
  (void)delays.Failed("first", t);
  (void)delays.Failed("first", t);
  for (std::size_t i = 0; i < FailureDelays::kMaxPeers; ++i) {
    (void)delays.Failed("peer " + std::to_string(i), t + milliseconds(1));
  }
  // The oldest went to make room: its next failure is its first again.
  EXPECT_EQ(delays.Failed("first", t + milliseconds(2)), milliseconds(1));
}

}  // namespace
}  // namespace kv::kvdsim
