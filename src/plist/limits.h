// Bounds on what decoding one property list may allocate.
#ifndef KV_PLIST_LIMITS_H_
#define KV_PLIST_LIMITS_H_

#include <cstdint>
#include <string>

#include "plist/value.h"

namespace kv::plist {

// Containers nest at most kMaxNesting levels deep, the outermost container
// at level 1: every codec refuses one at level kMaxNesting + 1, with
// NestingTooDeep() after its own prefix ("plist: ", "json: ").
inline constexpr int kMaxNesting = 512;

// True when a container at `level` (the outermost at 1) nests too deep.
constexpr bool TooDeep(int level) { return level > kMaxNesting; }

// "nesting deeper than 512 levels".
inline std::string NestingTooDeep() { return "nesting deeper than " + std::to_string(kMaxNesting) + " levels"; }

struct DecodeLimits {
  // The most the decoded values may take, in bytes as Budget counts them.
  // 0 sets no fixed ceiling: the binary reader then allows 64 times the
  // input's size plus 64 MiB (shared objects may expand that far), and the
  // XML and text readers, whose values never outgrow their input by more
  // than a constant factor, whatever the input holds.
  std::uint64_t max_value_bytes = 0;
};

// What decoding has spent against DecodeLimits::max_value_bytes: each value
// counts as 56 bytes (at least its record, sizeof(Value); the figure the
// limits were set with, kept when the record shrank) plus the bytes of its
// text or data, and each dictionary entry as the rest of its record in the
// dictionary's block (the key's record, sizeof(std::string); its value is
// counted as a value) plus the bytes of its key.
class Budget {
 public:
  static constexpr std::uint64_t kValueCost = 56;
  static_assert(kValueCost >= sizeof(Value));
  static constexpr std::uint64_t kEntryCost = sizeof(Dict::value_type) - sizeof(Value);

  // A limit of 0 is no limit.
  explicit Budget(std::uint64_t limit) : left_(limit == 0 ? UINT64_MAX : limit) {}

  // False, spending nothing, when cost is more than is left.
  bool Spend(std::uint64_t cost) {
    if (cost > left_) return false;
    left_ -= cost;
    return true;
  }

  // The error text of a failed Spend.
  static std::string Exceeded(std::uint64_t limit) {
    return "decoded values exceed the limit of " + std::to_string(limit) + " bytes";
  }

 private:
  std::uint64_t left_;
};

}  // namespace kv::plist

#endif  // KV_PLIST_LIMITS_H_
