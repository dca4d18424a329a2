// Message framing: the protocol message record and the frame that carries
// it on the stream to and from the daemon.
//
// A frame is a 17-byte big-endian header (frame_header.h) followed by the
// message as a property list: binary when written, any form when read.
// These operations are pure functions of their input.
#ifndef KV_NET_WIRE_MESSAGE_H_
#define KV_NET_WIRE_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/wire/frame_header.h"
#include "net/wire/limits.h"
#include "plist/limits.h"
#include "plist/value.h"

namespace kv::net {

// One protocol message, stored as the dictionary {"id", "contents",
// "reply"}.
struct Message {
  // Sequence number chosen by the sender; a reply carries the ID of the
  // message it answers.
  std::int64_t ID = 0;
  // The payload, in practice a dictionary. Absent means no "contents" key.
  plist::Value Contents;
  // True for a reply to an earlier message.
  bool Reply = false;
  // The message carries a secret (a password answering a prompt). Not part
  // of the frame: it tells the client that sends it to wipe every text of
  // Contents once encoded and the frame once written, failed or not, and to
  // keep no other copy of either.
  bool Secret = false;

  // The complete frame for this message: header and binary property-list
  // body. A value in Contents that has no property-list form fails with the
  // encoder's error. For a Secret message every copy made on the way is
  // wiped: the frame returned is the one copy left, its buffer allocated
  // once, and the caller wipes it (base/secret.h) when done.
  [[nodiscard]] Result<std::string> Bytes() const&;
  // The same, for a message that is sent and dropped: Contents is moved
  // into the encoding rather than copied. A Secret message's texts are
  // wiped once encoded, failed or not, Contents' included.
  [[nodiscard]] Result<std::string> Bytes() &&;
};

// Decodes the one whole frame in `buffer` into a new message: the header
// errors of MessageSize, ErrShortMessage when the buffer is shorter than
// the frame, else the body (from HeaderSize to the end of the buffer) read as
// a property list in any form, its root dictionary matched to the fields by
// key. Signature and Version are not checked; bytes between headerLength and
// HeaderSize are skipped. A missing key leaves its field zero; "id" may be
// any integer within the signed 64-bit range (or, from the text forms,
// decimal text) and "reply" a boolean (or the text true/false/YES/NO/1/0).
// The decoded values are bounded by limits.max_value_bytes (no fixed bound
// by default: the frame was read under a limit of its own).
[[nodiscard]] Result<Message> NewMessageBytes(std::string_view buffer,
                                              const FrameLimits& limits = {.max_value_bytes = 0});

// What a frame says of itself before its contents are decoded.
struct MessageLabel {
  std::int64_t ID = 0;
  bool Reply = false;
};

// The ID and reply flag of the whole frame in `buffer`, read from a binary
// body without decoding its contents, as NewMessageBytes would read them.
// Empty when the body is in another form or they cannot be read so; only
// NewMessageBytes then tells what the frame holds.
std::optional<MessageLabel> PeekMessage(std::string_view buffer, const FrameLimits& limits = {});

}  // namespace kv::net

#endif  // KV_NET_WIRE_MESSAGE_H_
