// Reading and writing whole frames on a TLS stream.
#ifndef KV_NET_KV_FRAME_IO_H_
#define KV_NET_KV_FRAME_IO_H_

#include <cstdint>

#include "base/error.h"
#include "net/kv/message.h"
#include "net/kv/tls_stream.h"

namespace kv::net {

// Reads one frame: exactly headerLength bytes, then the rest of the frame
// as the header gives its total length, and decodes it within the limits
// (message.h; the client's by default). A frame longer than the limit fails
// before its body is read, and bodies are read as their bytes arrive, so a
// header alone never makes the reader allocate much. Fails with the
// stream's error, "frame length %d is shorter than its header" or "frame
// length %d exceeds the limit of %d bytes", or the decoder's error.
[[nodiscard]] Result<Message> ReadMessage(TLSStream& conn, const FrameLimits& limits = {});

// Reads one frame as ReadMessage does, without decoding it: the whole
// frame, header included, for NewMessageBytes or PeekMessage.
[[nodiscard]] Result<std::string> ReadFrame(TLSStream& conn, const FrameLimits& limits = {});

}  // namespace kv::net

#endif  // KV_NET_KV_FRAME_IO_H_
