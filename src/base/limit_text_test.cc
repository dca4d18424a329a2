/*
 * Checks LimitText against a table of limits on both sides of one second, zero included.
 */
#include "base/limit_text.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(LimitText, SecondsFractionsAndMilliseconds) {
  using std::chrono::milliseconds;
  // 1001 needs the padding to three digits: unpadded, its remainder 1 would read "1.1s".
  const struct {
    milliseconds limit;
    const char* text;
  } cases[] = {{milliseconds(5000), "5s"},   {milliseconds(1500), "1.5s"}, {milliseconds(1250), "1.25s"},
               {milliseconds(1001), "1.001s"}, {milliseconds(200), "200ms"}, {milliseconds(0), "0ms"}};
  for (const auto& c : cases) EXPECT_EQ(LimitText(c.limit), c.text) << c.limit.count();
}

}  // namespace
}  // namespace kv
