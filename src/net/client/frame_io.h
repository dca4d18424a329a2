// Reading and writing whole frames on a TLS stream, under the one limit on a
// frame's length that both ends keep (kMaxFrameBytes, net/wire/limits.h).
#ifndef KV_NET_CLIENT_FRAME_IO_H_
#define KV_NET_CLIENT_FRAME_IO_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "net/wire/message.h"
#include "net/tls/tls_stream.h"

namespace kv::net {

// The failure of a frame of `length` bytes, header included, that is longer
// than kMaxFrameBytes: ErrFrameOverLimit, reading "frame length 20971537
// exceeds the limit of 16777216 bytes". A sender refuses such a frame with
// it before writing anything; a reader fails with it from the header alone.
kv::Error FrameOverLimit(std::uint64_t length);

// Reads one frame: exactly headerLength bytes, then the rest of the frame
// as the header gives its total length, and decodes it within the limits
// (message.h; the client's by default). A frame longer than kMaxFrameBytes
// fails before its body is read (FrameOverLimit, also for a length beyond
// the signed 32-bit count), and bodies are read as their bytes arrive, so a
// header alone never makes the reader allocate much. Fails with the
// stream's error, ErrBadHeaderSize, "frame length %d is shorter than its
// header", FrameOverLimit, or the decoder's error.
[[nodiscard]] Result<Message> ReadMessage(TLSStream& conn, const FrameLimits& limits = {});

// Reads one frame as ReadMessage does, without decoding it: the whole
// frame, header included, for NewMessageBytes or PeekMessage.
[[nodiscard]] Result<std::string> ReadFrame(TLSStream& conn);

// Reads on into `frame` (the bytes of a frame read so far, empty before its
// first byte) until it holds one whole frame, as ReadFrame reads and checks
// it; the stream's reads take the deadline and wake descriptor
// (TLSStream::Read). When a read gives up or fails, the bytes read so far
// stay in frame, so that a later call can go on from there.
[[nodiscard]] Result<void> ContinueFrame(TLSStream& conn, std::string& frame,
                                         std::chrono::steady_clock::time_point deadline, int wake);

}  // namespace kv::net

#endif  // KV_NET_CLIENT_FRAME_IO_H_
