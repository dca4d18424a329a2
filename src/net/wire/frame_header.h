// The frame header: 17 big-endian bytes in front of every message, read
// here and nowhere else.
#ifndef KV_NET_WIRE_FRAME_HEADER_H_
#define KV_NET_WIRE_FRAME_HEADER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kv::net {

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

// The fields of the header that starts `buffer`, checked: ErrShortHeader
// for fewer than headerLength bytes, ErrBadHeaderSize for a HeaderSize
// below headerLength and ErrFrameTooLarge when HeaderSize + MessageSize
// does not fit a signed 32-bit count.
[[nodiscard]] Result<nodePacketHeader> ParseHeader(std::string_view buffer);

// HeaderSize + MessageSize of the header that starts `buffer`, unchecked
// and saturating at the largest count: the length a header announces,
// also one that ParseHeader refuses. REQUIRES: headerLength bytes.
std::uint64_t AnnouncedLength(std::string_view buffer);

// The total length (HeaderSize + MessageSize) of the frame whose header
// starts `buffer`, with the failures of ParseHeader. A caller that wants
// the -1 of a failure reads it as MessageSize(b).value_or(-1).
[[nodiscard]] Result<std::int32_t> MessageSize(std::string_view buffer);

}  // namespace kv::net

#endif  // KV_NET_WIRE_FRAME_HEADER_H_
