/*
 * Tests the private library context and the two error-queue helpers against real OpenSSL calls.
 * One case looks up ciphers by name before and after a context is made, and again once it has been
 * moved; the others put known errors in the queue and look at what remains. All of them share the
 * thread's error queue, so each case clears it first or leaves it empty.
 */
#include "cert/selfsigned/crypto_context.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace kv::selfsigned {
namespace {

// Whether the context (null: the process's default one) offers the cipher.
bool Offers(OSSL_LIB_CTX* ctx, const char* cipher) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(ctx, cipher, nullptr);
  // Fetching an absent cipher queues an error; dropping it keeps a lookup from disturbing later
  // queue checks.
  ERR_clear_error();
  EVP_CIPHER_free(c);
  return c != nullptr;
}

TEST(CryptoContextTest, HoldsTheLegacyCiphersAndLeavesTheDefaultContextAlone) {
  // Taken first because the process's own configuration may already offer RC2; only a change would
  // be a failure.
  const bool default_had_rc2 = Offers(nullptr, "RC2-40-CBC");
  auto ctx = CryptoContext::New();
  ASSERT_TRUE(ctx) << ctx.error().message();
  EXPECT_TRUE(Offers(ctx->get(), "RC2-40-CBC"));
  EXPECT_TRUE(Offers(ctx->get(), "AES-256-CBC"));
  EXPECT_EQ(Offers(nullptr, "RC2-40-CBC"), default_had_rc2);
  // A moved context keeps its providers.
  CryptoContext moved = std::move(*ctx);
  EXPECT_TRUE(Offers(moved.get(), "RC2-40-CBC"));
}

TEST(CryptoContextTest, OpenSSLErrorNamesTheOldestReasonAndEmptiesTheQueue) {
  ERR_clear_error();
  EXPECT_EQ(OpenSSLError("pkcs12: writing").message(), "pkcs12: writing: unknown error");
  ERR_raise(ERR_LIB_PEM, PEM_R_NO_START_LINE);
  ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
  EXPECT_EQ(OpenSSLError("pkcs12: reading").message(), "pkcs12: reading: no start line");
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(CryptoContextTest, ErrorQueueGuardEmptiesTheQueueOnEntryAndExit) {
  ERR_raise(ERR_LIB_PEM, PEM_R_NO_START_LINE);
  {
    ErrorQueueGuard guard;
    EXPECT_EQ(ERR_peek_error(), 0u);
    ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace kv::selfsigned
