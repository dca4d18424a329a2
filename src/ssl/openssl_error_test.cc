#include "ssl/openssl_error.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace kv::ssl {
namespace {

TEST(OpenSSLErrorTest, JoinsTheQueueOldestFirstAndEmptiesIt) {
  ERR_clear_error();
  ERR_raise(ERR_LIB_PEM, PEM_R_NO_START_LINE);
  ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
  EXPECT_EQ(OpenSSLErrorText("fallback"),
            "error:0480006C:PEM routines::no start line; "
            "error:05800065:x509 certificate routines::cert already in hash table");
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(OpenSSLErrorTest, FallbackWhenNothingIsQueued) {
  ERR_clear_error();
  EXPECT_EQ(OpenSSLErrorText("handshake failed"), "handshake failed");
  EXPECT_EQ(OpenSSLErrorText(""), "");
}

}  // namespace
}  // namespace kv::ssl
