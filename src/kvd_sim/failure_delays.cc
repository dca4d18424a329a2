/*
 * Counts failures per peer under a mutex and turns the count into a doubling wait, forgetting
 * stale peers on each call.
 */
#include "kvd_sim/failure_delays.h"

#include <algorithm>

namespace kv::kvdsim {

std::chrono::milliseconds FailureDelays::Failed(const std::string& peer, Clock::time_point now) {
  MutexLock lock(mu_);
  std::erase_if(peers_, [&](const auto& p) { return now - p.second.last > kMemory; });
  // A peer already in the map needs no new slot, so nobody is evicted for it.
  if (peers_.size() >= kMaxPeers && !peers_.contains(peer)) {
    peers_.erase(std::min_element(peers_.begin(), peers_.end(),
                                  [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
  }
  Record& r = peers_[peer];
  r.failures = std::min(r.failures + 1, 31);
  r.last = now;
  int factor = 1;
  // Failure 3 doubles twice for a factor of 4; failure 5 reaches 16, where it stays.
  for (int i = 1; i < r.failures && factor < kMaxFactor; ++i) factor *= 2;
  return base_ * factor;
}

}  // namespace kv::kvdsim
