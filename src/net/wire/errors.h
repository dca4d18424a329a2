// The error values of the transport, created once at start-up with
// fixed texts, each with an identity of its own (Error::Sentinel): a
// returned error is checked with `err.Is(ErrShortHeader)`, which also holds
// for the error wrapped. (Static initialisers elsewhere must not use them.)
#ifndef KV_NET_WIRE_ERRORS_H_
#define KV_NET_WIRE_ERRORS_H_

#include "base/error.h"

namespace kv::net {

// "short header": a frame buffer holds fewer than headerLength bytes.
extern const kv::Error ErrShortHeader;
// "short message": a frame buffer is shorter than its header announces.
extern const kv::Error ErrShortMessage;
// "duplicate sending message ID": the reply registry already holds the ID.
extern const kv::Error ErrDuplicateSendingMessageID;
// "mismatched byte length sent": the connection took fewer bytes than the
// frame holds.
extern const kv::Error ErrMismatchedByteLength;
// "malformed auth reply": a message of the authentication exchange, or a
// daemon-initiated message, that cannot be handled.
extern const kv::Error ErrMalformedAuthReply;
// "invalid frame header size": a header whose HeaderSize is below
// headerLength, so that its body would start inside the header.
extern const kv::Error ErrBadHeaderSize;
// "frame length exceeds 2147483647 bytes": HeaderSize + MessageSize does
// not fit the signed 32-bit count that frame lengths are handled as.
extern const kv::Error ErrFrameTooLarge;
// "exceeds the limit of 16777216 bytes" (kMaxFrameBytes, limits.h): a
// frame longer than any end sends or reads. It comes wrapped with the
// frame's length in front (net/client/frame_io.h: FrameOverLimit), as "frame length
// 20971537 exceeds the limit of 16777216 bytes".
extern const kv::Error ErrFrameOverLimit;
// "use of closed network connection": the stream or client was closed
// (by this side), or a write failed before and nothing more can be sent.
extern const kv::Error ErrClosedConnection;

}  // namespace kv::net

#endif  // KV_NET_WIRE_ERRORS_H_
