// FailureDelays: how long a failed password check waits before the client
// hears of it, growing with the failures of the same peer (a Unix-socket
// client's uid, a TCP client's address), so that guessing passwords costs
// time however many connections the guesses come on. A successful check is
// never delayed.
//
// Safe from any thread.
#ifndef KV_KVD_SIM_FAILURE_DELAYS_H_
#define KV_KVD_SIM_FAILURE_DELAYS_H_

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

#include "base/mutex.h"

namespace kv::kvdsim {

class FailureDelays {
 public:
  using Clock = std::chrono::steady_clock;

  // The first failure of a peer waits `base`; each further one within
  // kMemory twice as long as the one before, up to kMaxFactor times `base`.
  explicit FailureDelays(std::chrono::milliseconds base) : base_(base) {}
  FailureDelays(const FailureDelays&) = delete;
  FailureDelays& operator=(const FailureDelays&) = delete;

  // How long a failure remembered counts, how much it can multiply the
  // delay, and how many peers are remembered (the oldest forgotten first).
  static constexpr auto kMemory = std::chrono::minutes(15);
  static constexpr int kMaxFactor = 16;
  static constexpr std::size_t kMaxPeers = 4096;

  // Records a failure of the peer at `now` and returns how long to wait
  // before telling the client.
  std::chrono::milliseconds Failed(const std::string& peer, Clock::time_point now = Clock::now()) KV_EXCLUDES(mu_);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point last;
  };

  const std::chrono::milliseconds base_;
  Mutex mu_;
  std::map<std::string, Record> peers_ KV_GUARDED_BY(mu_);
};

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_FAILURE_DELAYS_H_
