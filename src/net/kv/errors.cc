/*
 * Defines the transport's error values once, so code and tests can share the same message text.
 */
#include "net/kv/errors.h"

namespace kv::net {

const kv::Error ErrShortHeader("short header");
const kv::Error ErrShortMessage("short message");
const kv::Error ErrDuplicateSendingMessageID("duplicate sending message ID");
const kv::Error ErrMismatchedByteLength("mismatched byte length sent");
const kv::Error ErrMalformedAuthReply("malformed auth reply");
const kv::Error ErrBadHeaderSize("invalid frame header size");
// The bound is the largest std::int32_t, the type MessageSize returns.
const kv::Error ErrFrameTooLarge("frame length exceeds 2147483647 bytes");

}  // namespace kv::net
