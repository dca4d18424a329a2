// The bounds on a frame that both ends keep.
#ifndef KV_NET_WIRE_LIMITS_H_
#define KV_NET_WIRE_LIMITS_H_

#include <cstdint>

namespace kv::net {

// The largest frame, header and body, that either end sends or reads: 16
// MiB. Most messages are a few hundred bytes; the large ones are values the
// daemon keeps and returns (a stored value read back), which stay far below.
inline constexpr std::int64_t kMaxFrameBytes = std::int64_t{16} << 20;

// Bounds on decoding one frame read from the other end. The default is the
// client's: twice the largest frame, so that any value made of text or data
// that fits a frame decodes, while a frame of millions of small values (or a
// binary property list that shares objects by reference, which expands far
// beyond its size) stops there.
struct FrameLimits {
  // What the values of one frame may take once decoded (plist::Budget); 0
  // for the property-list readers' own bound, proportional to the frame.
  std::uint64_t max_value_bytes = 2 * kMaxFrameBytes;
};

}  // namespace kv::net

#endif  // KV_NET_WIRE_LIMITS_H_
