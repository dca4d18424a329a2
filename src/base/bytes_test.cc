/*
 * Appends a number at each width from 1 to 8 and reads it back.
 */
#include "base/bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

TEST(Bytes, BigEndianRoundTripsAtEveryWidth) {
  const std::uint64_t value = 0x0102030405060708ULL;
  for (int width = 1; width <= 8; ++width) {
    std::string out = "x";
    AppendBigEndian(&out, value, width);
    ASSERT_EQ(out.size(), 1u + static_cast<std::size_t>(width));
    EXPECT_EQ(out.back(), '\x08') << width;
    // Width 3 keeps 06 07 08, so the first byte is 9 - 3 = 6.
    EXPECT_EQ(out[1], static_cast<char>(9 - width)) << width;
    // Shifting a 64-bit value by 64 is undefined, so width 8 skips the mask.
    const std::uint64_t low = width == 8 ? value : value & ((std::uint64_t{1} << (8 * width)) - 1);
    EXPECT_EQ(LoadBigEndian(out.data() + 1, width), low) << width;
  }
  const unsigned char high[] = {0xFF, 0xFE, 0x80, 0x00};
  EXPECT_EQ(LoadBigEndian(high, 4), 0xFFFE8000u) << "bytes read unsigned";
}

}  // namespace
}  // namespace kv
