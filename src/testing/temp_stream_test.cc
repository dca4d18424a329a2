/*
 * Checks that writes and full read-backs can alternate on one stream, and that preset content is
 * readable from its first byte.
 */
#include "testing/temp_stream.h"

#include <gtest/gtest.h>

namespace kv::testing {
namespace {

TEST(TempStream, ReadsBackWhatWasWritten) {
  TempStream s;
  EXPECT_EQ(s.Content(), "");
  std::fputs("one ", s.get());
  EXPECT_EQ(s.Content(), "one ");
  std::fputs("two", s.get());  // goes on at the end
  EXPECT_EQ(s.Content(), "one two");
}

TEST(TempStream, StartsWithTheContentToRead) {
  // The explicit length keeps the bytes after the NUL.
  TempStream s(std::string("in\0put", 6));
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, s.get()), 6u);
  EXPECT_EQ(std::string(buf, 6), std::string("in\0put", 6));
  EXPECT_EQ(s.Content(), std::string("in\0put", 6));
}

}  // namespace
}  // namespace kv::testing
