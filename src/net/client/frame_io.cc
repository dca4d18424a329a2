/*
 * Assembles whole frames from a TLS stream. ReadMessage decodes what ReadFrame returns, and
 * ReadFrame is ContinueFrame without a deadline. ContinueFrame fills the buffer to the header's
 * length, checks the total that the header announces, then fills on to that total; the buffer's
 * size is the only record of progress.
 */
#include "net/client/frame_io.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "net/wire/errors.h"

namespace kv::net {
namespace {

// Bytes asked of the stream per call while a frame arrives.
constexpr std::size_t kReadChunk = 64 * 1024;

// Grows buf to total bytes, counting those already there. From empty, a total of 150,000 is asked
// for as 65,536, 65,536 and 18,928 if each read is filled.
[[nodiscard]] Result<void> ReadFull(TLSStream& conn, std::string& buf, std::size_t total,
                                    std::chrono::steady_clock::time_point deadline, int wake) {
  while (buf.size() < total) {
    std::size_t have = buf.size();
    std::size_t want = std::min(total - have, kReadChunk);
    buf.resize(have + want);
    auto n = conn.Read(buf.data() + have, want, deadline, wake);
    if (!n) {
      // Drops the space added for this read, so that a later call does not take it for received
      // bytes.
      buf.resize(have);
      return Fail(n.error());
    }
    buf.resize(have + *n);
  }
  return {};
}

}  // namespace

kv::Error FrameOverLimit(std::uint64_t length) {
  return Wrap("frame length " + std::to_string(length) + " ", ErrFrameOverLimit);
}

Result<std::string> ReadFrame(TLSStream& conn) {
  std::string frame;
  if (auto r = ContinueFrame(conn, frame, std::chrono::steady_clock::time_point::max(), -1); !r) {
    return Fail(r.error());
  }
  return frame;
}

Result<void> ContinueFrame(TLSStream& conn, std::string& frame, std::chrono::steady_clock::time_point deadline,
                           int wake) {
  // Returns at once when a resumed frame already holds its header, which is then simply parsed
  // again.
  if (auto r = ReadFull(conn, frame, headerLength, deadline, wake); !r) return Fail(r.error());
  auto size = MessageSize(frame);
  if (!size) {
    // Gives a length that MessageSize cannot return the same error as one merely over the limit.
    if (size.error().Is(ErrFrameTooLarge)) return Fail(FrameOverLimit(AnnouncedLength(frame)));
    return Fail(size.error());
  }
  const std::int64_t total = *size;
  // Without this the second ReadFull would find enough bytes already and pass a bare header off as
  // a whole frame.
  if (total < static_cast<std::int64_t>(headerLength)) {
    return Fail("frame length " + std::to_string(total) + " is shorter than its header");
  }
  if (total > kMaxFrameBytes) return Fail(FrameOverLimit(static_cast<std::uint64_t>(total)));
  frame.reserve(static_cast<std::size_t>(total));
  return ReadFull(conn, frame, static_cast<std::size_t>(total), deadline, wake);
}

Result<Message> ReadMessage(TLSStream& conn, const FrameLimits& limits) {
  auto frame = ReadFrame(conn);
  if (!frame) return Fail(frame.error());
  return NewMessageBytes(*frame, limits);
}

}  // namespace kv::net
