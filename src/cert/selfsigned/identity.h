// Reading a PKCS#12 file back: the private key and certificates it holds,
// for a TLS endpoint that presents the identity SelfSignedCertificate made.
#ifndef KV_CERT_SELFSIGNED_IDENTITY_H_
#define KV_CERT_SELFSIGNED_IDENTITY_H_

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string_view>
#include <vector>

#include "base/error.h"
#include "ssl/openssl_ptr.h"

namespace kv::selfsigned {

using ssl::OpenSSLPtr;

struct Identity {
  OpenSSLPtr<EVP_PKEY, EVP_PKEY_free> key;
  // The certificate tied to the key by localKeyId (or, in a file without
  // key ids, the first certificate whose public key is the key's).
  OpenSSLPtr<X509, X509_free> certificate;
  // Every other certificate entry, in file order; for a file made by
  // SelfSignedCertificate this is the one CA entry, a copy of certificate.
  std::vector<OpenSSLPtr<X509, X509_free>> authorities;
};

// Opens the DER bytes of a PKCS#12 file with the password: checks the MAC
// (a file without one is refused), decrypts the bags, and returns the one
// private key with its certificates. The legacy algorithms are decrypted in a
// private library context; the returned objects belong to the calling
// thread's default context, so they work with an SSL_CTX made there. The
// password follows SelfSignedCertificate's rules (UTF-8, no character beyond
// U+FFFF). Malformed input fails with an error.
[[nodiscard]] Result<Identity> LoadPKCS12(std::string_view der, std::string_view password);

}  // namespace kv::selfsigned

#endif  // KV_CERT_SELFSIGNED_IDENTITY_H_
