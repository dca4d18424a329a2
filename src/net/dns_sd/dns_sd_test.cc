/*
 * Checks the error's text and, by comparing addresses, that repeated calls return the same object.
 */
#include "net/dns_sd/dns_sd.h"

#include <gtest/gtest.h>

namespace kv::net::dns_sd {
namespace {

TEST(DnsSd, ErrNotSupportedIsOneValueWithItsText) {
  EXPECT_EQ(ErrNotSupported().message(), "local service discovery is not supported on this device");
  EXPECT_EQ(&ErrNotSupported(), &ErrNotSupported());
}

}  // namespace
}  // namespace kv::net::dns_sd
