/*
 * Cuts a TLS byte stream into frames and decodes them. The header is read first, because it gives
 * the total length; once that passes the checks, the same buffer grows to hold the body.
 */
#include "net/kv/frame_io.h"

#include <algorithm>
#include <string>

namespace kv::net {
namespace {

// Bytes asked of the stream per call while a frame arrives.
constexpr std::size_t kReadChunk = 64 * 1024;

// The total includes bytes already in buf, so a later call with a larger total continues where the
// last one stopped.
[[nodiscard]] Result<void> ReadFull(TLSStream& conn, std::string& buf, std::size_t total) {
  while (buf.size() < total) {
    std::size_t have = buf.size();
    std::size_t want = std::min(total - have, kReadChunk);
    buf.resize(have + want);
    auto n = conn.Read(buf.data() + have, want);
    if (!n) {
      buf.resize(have);
      return Fail(n.error());
    }
    // A read may deliver less than asked; cutting the unfilled tail keeps buf.size() equal to the
    // bytes received.
    buf.resize(have + *n);
  }
  return {};
}

}  // namespace

Result<std::string> ReadFrame(TLSStream& conn, const FrameLimits& limits) {
  const std::int64_t max_frame = limits.max_frame;
  std::string frame;
  if (auto r = ReadFull(conn, frame, headerLength); !r) return Fail(r.error());
  auto size = MessageSize(frame);
  if (!size) return Fail(size.error());
  const std::int64_t total = *size;
  if (total < static_cast<std::int64_t>(headerLength)) {
    return Fail("frame length " + std::to_string(total) + " is shorter than its header");
  }
  if (total > max_frame) {
    return Fail("frame length " + std::to_string(total) + " exceeds the limit of " + std::to_string(max_frame) +
                " bytes");
  }
  frame.reserve(static_cast<std::size_t>(total));
  // The frame already holds its 17 header bytes, so a total of 100 reads 83 more.
  if (auto r = ReadFull(conn, frame, static_cast<std::size_t>(total)); !r) return Fail(r.error());
  return frame;
}

Result<Message> ReadMessage(TLSStream& conn, const FrameLimits& limits) {
  auto frame = ReadFrame(conn, limits);
  if (!frame) return Fail(frame.error());
  return NewMessageBytes(*frame, limits);
}

}  // namespace kv::net
