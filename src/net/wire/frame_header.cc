/*
 * Turns a nodePacketHeader into its wire bytes and back. ParseHeader checks the length before
 * LoadHeader touches the buffer, then the two sizes, and MessageSize builds on it. AnnouncedLength
 * skips those checks so that a refused header can still be described, and leaves the 17-byte
 * precondition to its caller.
 */
#include "net/wire/frame_header.h"

#include <limits>

#include "base/bytes.h"
#include "net/wire/errors.h"

namespace kv::net {
namespace {

// Where each field starts.
constexpr std::size_t kVersionAt = sizeof(nodePacketHeader::Signature);
// The offsets come from the field widths, 4 + 1 = 5 here and 5 + 4 = 9 next, because the struct in
// memory may hold padding that the wire does not.
constexpr std::size_t kHeaderSizeAt = kVersionAt + sizeof(nodePacketHeader::Version);
constexpr std::size_t kMessageSizeAt = kHeaderSizeAt + sizeof(nodePacketHeader::HeaderSize);

// REQUIRES: headerLength bytes.
nodePacketHeader LoadHeader(std::string_view buffer) {
  const char* p = buffer.data();
  return nodePacketHeader{
      .Signature = static_cast<std::uint32_t>(LoadBigEndian(p, sizeof(nodePacketHeader::Signature))),
      .Version = static_cast<std::uint8_t>(LoadBigEndian(p + kVersionAt, sizeof(nodePacketHeader::Version))),
      .HeaderSize = static_cast<std::uint32_t>(LoadBigEndian(p + kHeaderSizeAt, sizeof(nodePacketHeader::HeaderSize))),
      .MessageSize = LoadBigEndian(p + kMessageSizeAt, sizeof(nodePacketHeader::MessageSize)),
  };
}

}  // namespace

void AppendHeader(std::string& frame, const nodePacketHeader& h) {
  AppendBigEndian(&frame, h.Signature, sizeof(h.Signature));
  AppendBigEndian(&frame, h.Version, sizeof(h.Version));
  AppendBigEndian(&frame, h.HeaderSize, sizeof(h.HeaderSize));
  AppendBigEndian(&frame, h.MessageSize, sizeof(h.MessageSize));
}

Result<nodePacketHeader> ParseHeader(std::string_view buffer) {
  if (buffer.size() < headerLength) return Fail(ErrShortHeader);
  const nodePacketHeader h = LoadHeader(buffer);
  if (h.HeaderSize < headerLength) return Fail(ErrBadHeaderSize);
  constexpr std::uint64_t kMaxFrame = std::numeric_limits<std::int32_t>::max();
  // The first test keeps the subtraction from wrapping. With HeaderSize 17, a MessageSize of
  // 2147483630 passes and 2147483631 fails.
  if (h.HeaderSize > kMaxFrame || h.MessageSize > kMaxFrame - h.HeaderSize) return Fail(ErrFrameTooLarge);
  return h;
}

std::uint64_t AnnouncedLength(std::string_view buffer) {
  const nodePacketHeader h = LoadHeader(buffer);
  if (h.MessageSize > std::numeric_limits<std::uint64_t>::max() - h.HeaderSize) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return h.HeaderSize + h.MessageSize;
}

Result<std::int32_t> MessageSize(std::string_view buffer) {
  Result<nodePacketHeader> h = ParseHeader(buffer);
  if (!h) return Fail(h.error());
  // ParseHeader has bounded the sum, so the cast loses nothing.
  return static_cast<std::int32_t>(h->HeaderSize + h->MessageSize);
}

}  // namespace kv::net
