/*
 * Checks that numeric text parses and prints in its shortest form, and that other text is refused.
 */
#include "net/address/ip_address.h"

#include <gtest/gtest.h>

namespace kv::net {
namespace {

IPAddress IP(const char* text) { return IPAddress::Parse(text).value(); }

TEST(IPAddress, ParsesAndPrints) {
  EXPECT_EQ(IP("192.0.2.2").String(), "192.0.2.2");
  // The written zero group joins the "::" and the letters become lower case.
  EXPECT_EQ(IP("2001:DB8:1:0::2").String(), "2001:db8:1::2");
  EXPECT_FALSE(IPAddress::Parse("192.0.2").has_value());
  EXPECT_FALSE(IPAddress::Parse("host.local").has_value());
  EXPECT_FALSE(IPAddress::Parse("").has_value());
}

}  // namespace
}  // namespace kv::net
