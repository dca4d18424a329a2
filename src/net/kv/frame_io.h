// Reading and writing whole frames on a TLS stream.
#ifndef KV_NET_KV_FRAME_IO_H_
#define KV_NET_KV_FRAME_IO_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/error.h"
#include "net/kv/message.h"
#include "net/kv/tls_conn.h"

namespace kv::net {

// The largest frame (header and body) a reader accepts. Longer frames fail
// before their body is read; bodies are read as their bytes arrive, so a
// header alone never makes the reader allocate much.
inline constexpr std::int64_t kMaxFrameSize = 64 << 20;

// Reads one frame: exactly headerLength bytes, then the rest of the frame
// as the header gives its total length, and decodes it. Fails with the
// stream's error, "frame length %d is shorter than its header" or "frame
// length %d exceeds the limit of %d bytes", or the decoder's error. Reads
// nothing past the frame.
Result<Message> ReadMessage(TLSConn& conn, std::int64_t max_frame = kMaxFrameSize);

// Reads the frames of one stream in turn, as ReadMessage does, with the
// same errors. Each read asks the stream for more than the frame still
// needs, and what arrives beyond the frame is kept for the next one, so a
// frame that came in one TLS record takes one read rather than one for its
// header and one for its body. One reader per stream.
class FrameReader {
 public:
  explicit FrameReader(TLSConn& conn, std::int64_t max_frame = kMaxFrameSize) : conn_(conn), max_frame_(max_frame) {}
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  Result<Message> Next();

 private:
  // Reads at least one more byte, asking for up to `want`.
  Result<void> Fill(std::size_t want);

  TLSConn& conn_;
  const std::int64_t max_frame_;
  std::unique_ptr<char[]> buf_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0, end_ = 0;  // the bytes read and not yet used
};

}  // namespace kv::net

#endif  // KV_NET_KV_FRAME_IO_H_
