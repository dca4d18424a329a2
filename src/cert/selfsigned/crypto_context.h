// A private OpenSSL library context holding the default and the legacy
// providers. The PKCS#12 encryption with 40-bit RC2 lives only in the legacy
// provider; loading it into a context of our own leaves the process's default
// context exactly as the rest of the program configured it.
#ifndef KV_CERT_SELFSIGNED_CRYPTO_CONTEXT_H_
#define KV_CERT_SELFSIGNED_CRYPTO_CONTEXT_H_

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <string_view>

#include "base/error.h"
#include "ssl/openssl_ptr.h"

namespace kv::selfsigned {

using ssl::OpenSSLPtr;

class CryptoContext {
 public:
  // A fresh context with both providers loaded; its random generator is
  // seeded from the operating system.
  [[nodiscard]] static Result<CryptoContext> New();

  OSSL_LIB_CTX* get() const { return ctx_.get(); }

 private:
  CryptoContext() = default;

  // Members are released in reverse order: the providers before the context.
  OpenSSLPtr<OSSL_LIB_CTX, OSSL_LIB_CTX_free> ctx_;
  OpenSSLPtr<OSSL_PROVIDER, OSSL_PROVIDER_unload> default_;
  OpenSSLPtr<OSSL_PROVIDER, OSSL_PROVIDER_unload> legacy_;
};

// Leaves this thread's OpenSSL error queue empty on every way out of a
// scope, so that one operation's failures never show in the next one's
// message.
struct ErrorQueueGuard {
  ErrorQueueGuard() { ERR_clear_error(); }
  ~ErrorQueueGuard() { ERR_clear_error(); }
  ErrorQueueGuard(const ErrorQueueGuard&) = delete;
  ErrorQueueGuard& operator=(const ErrorQueueGuard&) = delete;
};

// Makes "<context>: <reason>" from the oldest entry of this thread's OpenSSL
// error queue (the root cause) and empties the queue.
Error OpenSSLError(std::string_view context);

}  // namespace kv::selfsigned

#endif  // KV_CERT_SELFSIGNED_CRYPTO_CONTEXT_H_
