/*
 * Defines the fixed errors of the wire code, one shared object for each condition, so that a
 * caller can test for one with Is instead of comparing text. TLSStream returns the last of them
 * once it is closed.
 */
#include "net/wire/errors.h"

#include <string>

#include "net/wire/limits.h"

namespace kv::net {

const kv::Error ErrShortHeader = kv::Error::Sentinel("short header");
const kv::Error ErrShortMessage = kv::Error::Sentinel("short message");
const kv::Error ErrDuplicateSendingMessageID = kv::Error::Sentinel("duplicate sending message ID");
const kv::Error ErrMismatchedByteLength = kv::Error::Sentinel("mismatched byte length sent");
const kv::Error ErrMalformedAuthReply = kv::Error::Sentinel("malformed auth reply");
const kv::Error ErrBadHeaderSize = kv::Error::Sentinel("invalid frame header size");
const kv::Error ErrFrameTooLarge = kv::Error::Sentinel("frame length exceeds 2147483647 bytes");
// The text is put together from kMaxFrameBytes, so it follows the limit when that changes.
const kv::Error ErrFrameOverLimit =
    kv::Error::Sentinel("exceeds the limit of " + std::to_string(kMaxFrameBytes) + " bytes");
const kv::Error ErrClosedConnection = kv::Error::Sentinel("use of closed network connection");

}  // namespace kv::net
