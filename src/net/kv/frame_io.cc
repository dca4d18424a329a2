#include "net/kv/frame_io.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace kv::net {
namespace {

// Bytes asked of the stream per call while a frame arrives.
constexpr std::size_t kReadChunk = 64 * 1024;
// Bytes a frame reader asks for at least: a TLS record's worth.
constexpr std::size_t kRecordSize = 16 * 1024;
// A frame reader lets go of a buffer larger than this once it is empty.
constexpr std::size_t kKeptBuffer = 4 * kReadChunk;

Result<void> ReadFull(TLSConn& conn, std::string& buf, std::size_t total) {
  while (buf.size() < total) {
    std::size_t have = buf.size();
    std::size_t want = std::min(total - have, kReadChunk);
    buf.resize(have + want);
    auto n = conn.Read(buf.data() + have, want);
    if (!n) {
      buf.resize(have);
      return Fail(n.error());
    }
    buf.resize(have + *n);
  }
  return {};
}

// The total length of the frame whose header starts `header`, checked
// against the header's own length and the limit.
Result<std::size_t> FrameLength(std::string_view header, std::int64_t max_frame) {
  auto size = MessageSize(header);
  if (!size) return Fail(size.error());
  const std::int64_t total = *size;
  if (total < static_cast<std::int64_t>(headerLength)) {
    return Fail("frame length " + std::to_string(total) + " is shorter than its header");
  }
  if (total > max_frame) {
    return Fail("frame length " + std::to_string(total) + " exceeds the limit of " + std::to_string(max_frame) +
                " bytes");
  }
  return static_cast<std::size_t>(total);
}

}  // namespace

Result<Message> ReadMessage(TLSConn& conn, std::int64_t max_frame) {
  std::string frame;
  if (auto r = ReadFull(conn, frame, headerLength); !r) return Fail(r.error());
  auto total = FrameLength(frame, max_frame);
  if (!total) return Fail(total.error());
  if (auto r = ReadFull(conn, frame, *total); !r) return Fail(r.error());
  return NewMessageBytes(frame);
}

Result<void> FrameReader::Fill(std::size_t want) {
  if (begin_ == end_) begin_ = end_ = 0;
  if (capacity_ - end_ < want) {
    // Move what is unused to the front, into a larger buffer if need be.
    const std::size_t used = end_ - begin_;
    if (capacity_ < used + want) {
      const std::size_t capacity = std::max(used + want, capacity_ + capacity_ / 2);
      auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
      std::memcpy(bigger.get(), buf_.get() + begin_, used);
      buf_ = std::move(bigger);
      capacity_ = capacity;
    } else {
      std::memmove(buf_.get(), buf_.get() + begin_, used);
    }
    begin_ = 0;
    end_ = used;
  }
  auto n = conn_.Read(buf_.get() + end_, want);
  if (!n) return Fail(n.error());
  end_ += *n;
  return {};
}

Result<Message> FrameReader::Next() {
  while (end_ - begin_ < headerLength) {
    if (auto r = Fill(kRecordSize); !r) return Fail(r.error());
  }
  auto total = FrameLength(std::string_view(buf_.get() + begin_, headerLength), max_frame_);
  if (!total) return Fail(total.error());
  // The body is asked for as it arrives, a chunk at a time, so the buffer
  // grows with the bytes received rather than with the length announced.
  while (end_ - begin_ < *total) {
    const std::size_t missing = *total - (end_ - begin_);
    if (auto r = Fill(std::max(std::min(missing, kReadChunk), kRecordSize)); !r) return Fail(r.error());
  }
  auto m = NewMessageBytes(std::string_view(buf_.get() + begin_, *total));
  begin_ += *total;
  if (begin_ == end_ && capacity_ > kKeptBuffer) {
    buf_.reset();
    capacity_ = begin_ = end_ = 0;
  }
  return m;
}

}  // namespace kv::net
