/*
 * Creates the private library context with its providers, and turns the thread's OpenSSL error
 * queue into a single Error.
 */
#include "cert/selfsigned/crypto_context.h"

#include <openssl/err.h>

#include <string>

namespace kv::selfsigned {

Result<CryptoContext> CryptoContext::New() {
  CryptoContext c;
  c.ctx_.reset(OSSL_LIB_CTX_new());
  if (!c.ctx_) return Fail(OpenSSLError("pkcs12: creating a library context"));
  // Loading any provider explicitly stops the context from falling back to the default one, so
  // that one is loaded by name too.
  c.default_.reset(OSSL_PROVIDER_load(c.ctx_.get(), "default"));
  if (!c.default_) return Fail(OpenSSLError("pkcs12: loading the default provider"));
  c.legacy_.reset(OSSL_PROVIDER_load(c.ctx_.get(), "legacy"));
  if (!c.legacy_) return Fail(OpenSSLError("pkcs12: loading the legacy provider"));
  return c;
}

Error OpenSSLError(std::string_view context) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text(context);
  text += ": ";
  // A code may have no reason text; the numeric form from ERR_error_string_n then stands in.
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  if (reason != nullptr) {
    text += reason;
  } else if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += buf;
  } else {
    text += "unknown error";
  }
  return Error(std::move(text));
}

}  // namespace kv::selfsigned
