/*
 * Checks the accepted forms, an empty host and an empty port among them, and that malformed
 * addresses fail, whatever the error's wording.
 */
#include "net/address/host_port.h"

#include <gtest/gtest.h>

namespace kv::net {
namespace {

TEST(SplitHostPortTest, Forms) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(SplitHostPort("host:7000").value(), (P{"host", "7000"}));
  EXPECT_EQ(SplitHostPort("[::1]:7000").value(), (P{"::1", "7000"}));
  EXPECT_EQ(SplitHostPort(":7000").value(), (P{"", "7000"}));
  EXPECT_EQ(SplitHostPort("192.0.2.1:").value(), (P{"192.0.2.1", ""}));
  // An IPv6 host needs brackets, even where the last colon could be taken as the port's.
  EXPECT_FALSE(SplitHostPort("::1:7000"));
  EXPECT_FALSE(SplitHostPort("[::1"));
  EXPECT_FALSE(SplitHostPort("[::1]x7000"));
}

}  // namespace
}  // namespace kv::net
