#include "base/secret.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace {

bool AllZero(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

TEST(SecretTest, WipeOverwritesTheWholeBuffer) {
  // A long text: its heap buffer stays with it, emptied and zeroed,
  // including the capacity past the text.
  std::string long_text(40, 'p');
  long_text.reserve(100);
  const char* heap = long_text.data();
  const std::size_t capacity = long_text.capacity();
  kv::Wipe(long_text);
  EXPECT_TRUE(long_text.empty());
  EXPECT_EQ(long_text.data(), heap);
  EXPECT_TRUE(AllZero(heap, capacity));

  // A short text moved away leaves its characters in the moved-from text's
  // own buffer, past its new empty length: wiping it clears them.
  std::string short_text = "s3cr3t";
  std::string moved = std::move(short_text);
  EXPECT_EQ(moved, "s3cr3t");
  kv::Wipe(short_text);
  EXPECT_TRUE(AllZero(short_text.data(), short_text.capacity()));

  std::vector<std::uint8_t> bytes = {1, 2, 3};
  bytes.reserve(16);
  const std::uint8_t* data = bytes.data();
  kv::Wipe(bytes);
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(AllZero(reinterpret_cast<const char*>(data), 16));
}

// Moving a secret text, by construction or assignment, leaves no copy
// behind in the one it came from.
TEST(SecretTest, SecretTextLeavesNoCopyWhenMoved) {
  kv::SecretText short_secret;
  short_secret.text() = "s3cr3t";  // within the text's own buffer
  kv::SecretText moved(std::move(short_secret));
  EXPECT_EQ(moved.text(), "s3cr3t");
  EXPECT_TRUE(short_secret.text().empty());
  EXPECT_TRUE(AllZero(short_secret.text().data(), short_secret.text().capacity()));

  kv::SecretText other;
  other.text() = "pa55";
  moved = std::move(other);
  EXPECT_EQ(moved.text(), "pa55");
  EXPECT_TRUE(AllZero(other.text().data(), other.text().capacity()));
}

// Appending across a growth keeps every byte, in a buffer larger than what
// it holds.
TEST(SecretTest, AppendWipingKeepsTheBytesAsItGrows) {
  std::string text;
  std::string want;
  for (int i = 0; i < 200; ++i) {
    const std::string piece(static_cast<std::size_t>(i % 7 + 1), static_cast<char>('a' + i % 26));
    kv::AppendWiping(text, piece);
    want += piece;
  }
  EXPECT_EQ(text, want);
}

TEST(SecretTest, KeepOutOfCoreDumps) {
  // In a child of its own: the test process itself stays dumpable.
  EXPECT_EXIT(
      {
        const bool before = kv::OutOfCoreDumps();
        kv::KeepOutOfCoreDumps();
        kv::KeepOutOfCoreDumps();
        std::_Exit(!before && kv::OutOfCoreDumps() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
