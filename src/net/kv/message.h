// Message framing: the protocol message record and the frame that carries
// it on the stream to and from the daemon.
//
// A frame is a 17-byte big-endian header (nodePacketHeader) followed by the
// message as a property list: binary when written, any form when read.
// These operations are pure functions of their input.
#ifndef KV_NET_KV_MESSAGE_H_
#define KV_NET_KV_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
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

// The frame header as it is laid out on the wire, packed, big-endian.
struct nodePacketHeader {
  std::uint32_t Signature = 2005;  // ignored when read
  std::uint8_t Version = 1;        // ignored when read
  std::uint32_t HeaderSize = 17;   // where the body starts
  std::uint64_t MessageSize = 0;   // length of the body
};

// Length of the header in bytes: the sum of its field widths (17).
inline constexpr std::size_t headerLength =
    sizeof(nodePacketHeader::Signature) + sizeof(nodePacketHeader::Version) +
    sizeof(nodePacketHeader::HeaderSize) + sizeof(nodePacketHeader::MessageSize);

// Appends the headerLength bytes of `h` to `frame`, as every frame starts.
void AppendHeader(std::string& frame, const nodePacketHeader& h);

// The total length (HeaderSize + MessageSize) of the frame whose header
// starts `buffer`. Fails with ErrShortHeader for fewer than headerLength
// bytes, ErrBadHeaderSize for a HeaderSize below headerLength and
// ErrFrameTooLarge when the total does not fit a signed 32-bit count. A
// caller that wants the -1 of a failure reads it as MessageSize(b).value_or(-1).
[[nodiscard]] Result<std::int32_t> MessageSize(std::string_view buffer);

// The largest frame, header and body, that either end sends or reads: 16
// MiB. Most messages are a few hundred bytes; the large ones are values the
// daemon keeps and returns (a stored value read back), which stay far below.
inline constexpr std::int64_t kMaxFrameBytes = std::int64_t{16} << 20;

// Bounds on decoding one frame read from the other end. The default is the
// client's: twice the largest frame, so that any value made of text or data
// that fits a frame decodes, while a frame of millions of small values (or a
// binary property list that shares objects by reference, which expands far
// beyond its size) stops there.
struct FrameLimits {
  // What the values of one frame may take once decoded (plist::Budget); 0
  // for the property-list readers' own bound, proportional to the frame.
  std::uint64_t max_value_bytes = 2 * kMaxFrameBytes;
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

#endif  // KV_NET_KV_MESSAGE_H_
