/*
 * Builds an OpenSSL store from a PEM file and checks a presented client certificate against such a
 * store. The check takes the store by raw pointer, so its owner must keep it alive during the
 * call.
 */
#include "kvd_sim/trust.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "base/file.h"
#include "ssl/pem.h"

namespace kv::kvdsim {

Result<ssl::X509StorePtr> LoadTrustStore(const std::string& path) {
  auto pem = ReadFile(path);
  if (!pem) return Fail(pem.error());
  std::vector<ssl::X509Ptr> certificates = ssl::ReadCertificates(*pem);
  if (certificates.empty()) return Fail("no certificate in " + path);
  ssl::X509StorePtr store(X509_STORE_new());
  // The store takes its own reference to each certificate, so it stays valid once the vector is
  // gone.
  for (const ssl::X509Ptr& c : certificates) X509_STORE_add_cert(store.get(), c.get());
  return store;
}

Result<void> VerifyClientCertificate(X509_STORE* trust, X509* certificate, const std::vector<X509*>& sent) {
  if (trust == nullptr) return Fail("no trusted certificates");
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  // Reported when allocation or setup fails before verification has a reason to give.
  int error = X509_V_ERR_UNSPECIFIED;
  bool ok = false;
  if (untrusted != nullptr && ctx != nullptr) {
    for (X509* c : sent) sk_X509_push(untrusted, c);
    if (X509_STORE_CTX_init(ctx, trust, certificate, untrusted) == 1 &&
        X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_CLIENT) == 1) {
      X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(ctx), X509_V_FLAG_PARTIAL_CHAIN);
      ok = X509_verify_cert(ctx) == 1;
      error = X509_STORE_CTX_get_error(ctx);
    }
  }
  // Reached on every path after the allocations; both free functions accept null.
  X509_STORE_CTX_free(ctx);
  sk_X509_free(untrusted);  // the certificates are the caller's
  // A failed verification can leave entries in this thread's OpenSSL error queue, where a later
  // TLS call on the thread could take them for its own.
  ERR_clear_error();
  if (!ok) return Fail(X509_verify_cert_error_string(error));
  return {};
}

}  // namespace kv::kvdsim
