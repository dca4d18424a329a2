#include "kvd_sim/listen.h"

#include <gtest/gtest.h>

namespace kv::kvdsim {
namespace {

TEST(ListenTest, LoopbackHosts) {
  EXPECT_TRUE(IsLoopbackHost("127.1.2.3"));
  EXPECT_TRUE(IsLoopbackHost("::1"));
  EXPECT_TRUE(IsLoopbackHost("localhost"));
  EXPECT_FALSE(IsLoopbackHost("128.0.0.1"));
  EXPECT_FALSE(IsLoopbackHost("::"));
}

}  // namespace
}  // namespace kv::kvdsim
