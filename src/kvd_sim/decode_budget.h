// DecodeBudget: what the requests of all connections may take at once once
// decoded, counted as plist::Budget counts. Each request reserves what it may
// decode before decoding, decodes within what it was given, keeps what its
// values took while it is handled and gives it back when done.
#ifndef KV_KVD_SIM_DECODE_BUDGET_H_
#define KV_KVD_SIM_DECODE_BUDGET_H_

#include <cstdint>

#include "base/mutex.h"
#include "plist/value.h"

namespace kv::kvdsim {

// Safe from any thread. The budget must outlive its reservations.
class DecodeBudget {
 public:
  // A part of the budget, given back at destruction. Used by one thread.
  class Reservation {
   public:
    Reservation(Reservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.bytes_ = 0; }
    Reservation& operator=(Reservation&&) = delete;
    Reservation(const Reservation&) = delete;
    ~Reservation();

    std::uint64_t bytes() const { return bytes_; }
    // Gives back all but `bytes` (no more than is held).
    void Keep(std::uint64_t bytes);

   private:
    friend class DecodeBudget;
    Reservation(DecodeBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    DecodeBudget* budget_;
    std::uint64_t bytes_;
  };

  explicit DecodeBudget(std::uint64_t total) : left_(total) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // `want` bytes, or as many as are left when fewer are (0 when none are).
  Reservation Reserve(std::uint64_t want) KV_EXCLUDES(mu_);
  std::uint64_t left() const KV_EXCLUDES(mu_);

 private:
  void GiveBack(std::uint64_t bytes) KV_EXCLUDES(mu_);

  mutable Mutex mu_;
  std::uint64_t left_ KV_GUARDED_BY(mu_);
};

// What decoded values take as plist::Budget counts them when it decodes them:
// each value, each dictionary entry, and the bytes of texts, data and keys.
std::uint64_t DecodedBytes(const plist::Value& v);

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_DECODE_BUDGET_H_
