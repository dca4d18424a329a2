#include "testing/binary_plist_builder.h"

#include <gtest/gtest.h>

#include "testing/hex.h"

namespace kv::testing {
namespace {

// The layout byte for byte: header, objects, offsets at their width, and a
// trailer of widths, count, top and table position.
TEST(BinaryPlistBuilder, LaysOutObjectsTableAndTrailer) {
  const std::string doc = BinaryPlist({"a1 01", "10 07"}, 0, 1, 2);
  EXPECT_EQ(ToHex(doc),
            "62706c6973743030"  // bplist00
            "a101" "1007"
            "0008" "000a"
            "000000000000" "02" "01"
            "0000000000000002" "0000000000000000" "000000000000000c");
  EXPECT_EQ(ToHex(WithTrailer(doc, 8, 4, 9, 1, 3)),
            "62706c6973743030a1011007" "0008000a"
            "000000000000" "08" "04"
            "0000000000000009" "0000000000000001" "0000000000000003");
  EXPECT_EQ(ToHex(BinaryPlist({"00"}, 0, 1, 1, "bplist01")), "62706c697374303100" "08" "000000000000010100000000000000010000000000000000" "0000000000000009");
  EXPECT_EQ(ToHex(BigEndian(0x0102, 3)), "000102");
}

}  // namespace
}  // namespace kv::testing
