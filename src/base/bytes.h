// Big-endian integers of 1 to 8 bytes, as the frame header and the binary
// property list lay them out. Readers take bytes the caller has checked are
// there; writers append.
#ifndef KV_BASE_BYTES_H_
#define KV_BASE_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

// The `width` bytes at p (1 <= width <= 8) as a big-endian number.
// REQUIRES: p points at width readable bytes.
inline std::uint64_t LoadBigEndian(const unsigned char* p, int width) {
  switch (width) {  // the common widths at once
    case 1:
      return p[0];
    case 2:
      return static_cast<std::uint64_t>(p[0]) << 8 | p[1];
    case 4:
      return static_cast<std::uint64_t>(p[0]) << 24 | static_cast<std::uint64_t>(p[1]) << 16 |
             static_cast<std::uint64_t>(p[2]) << 8 | p[3];
    default:
      break;
  }
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}
inline std::uint64_t LoadBigEndian(const char* p, int width) {
  return LoadBigEndian(reinterpret_cast<const unsigned char*>(p), width);
}

// Appends the low `width` bytes of v (1 <= width <= 8), most significant
// first.
inline void AppendBigEndian(std::string* out, std::uint64_t v, int width) {
  char buf[8];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
  out->append(buf, static_cast<std::size_t>(width));
}

}  // namespace kv

#endif  // KV_BASE_BYTES_H_
