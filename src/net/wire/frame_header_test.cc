/*
 * Checks the byte layout that AppendHeader writes and how the two readers treat it. The first test
 * compares the bytes with a literal and parses them back. The second feeds the same headers to
 * AnnouncedLength and ParseHeader, since the one must give a length even where the other fails.
 */
#include "net/wire/frame_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "net/wire/errors.h"

namespace kv::net {
namespace {

std::string Header(const nodePacketHeader& h) {
  std::string out;
  AppendHeader(out, h);
  return out;
}

TEST(FrameHeader, LaidOutBigEndianAndReadBack) {
  const nodePacketHeader h{.Signature = 0x01020304, .Version = 5, .HeaderSize = 0x11, .MessageSize = 0x0A0B0C0D};
  const std::string bytes = Header(h);
  // The explicit length is needed because the literal holds zero bytes, where a plain C string
  // would end.
  EXPECT_EQ(bytes, std::string("\x01\x02\x03\x04\x05\x00\x00\x00\x11\x00\x00\x00\x00\x0A\x0B\x0C\x0D", headerLength));
  Result<nodePacketHeader> read = ParseHeader(bytes + "body");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->Signature, h.Signature);
  EXPECT_EQ(read->Version, h.Version);
  EXPECT_EQ(read->HeaderSize, h.HeaderSize);
  EXPECT_EQ(read->MessageSize, h.MessageSize);
}

// What a header announces, also where ParseHeader refuses it: the reader
// names that length in its failure.
TEST(FrameHeader, AnnouncedLength) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // In the third row 0xFFFFFFFF + 1 needs 33 bits. In the last, 18 + (2^64 - 2) would wrap to 16,
  // so the largest count is expected instead.
  const struct {
    const char* name;
    nodePacketHeader header;
    std::uint64_t announced;
    bool parses;
  } cases[] = {
      {"empty body", {.MessageSize = 0}, 17, true},
      {"beyond 32 bits", {.MessageSize = std::uint64_t{1} << 40}, (std::uint64_t{1} << 40) + 17, false},
      {"large header size", {.HeaderSize = 0xFFFFFFFF, .MessageSize = 1}, 0x100000000, false},
      {"sum beyond 64 bits", {.HeaderSize = 18, .MessageSize = kMax - 1}, kMax, false},
  };
  for (const auto& c : cases) {
    const std::string bytes = Header(c.header);
    EXPECT_EQ(AnnouncedLength(bytes), c.announced) << c.name;
    Result<nodePacketHeader> parsed = ParseHeader(bytes);
    EXPECT_EQ(parsed.has_value(), c.parses) << c.name;
    if (!parsed) {
      EXPECT_TRUE(parsed.error().Is(ErrFrameTooLarge)) << c.name;
    }
  }
}

}  // namespace
}  // namespace kv::net
