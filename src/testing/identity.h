// Test support: throwaway identities, a P-256 key with a certificate for it,
// and their PEM forms.
#ifndef KV_TESTING_IDENTITY_H_
#define KV_TESTING_IDENTITY_H_

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "ssl/openssl_ptr.h"

namespace kv::testing {

struct Identity {
  ssl::X509Ptr certificate;
  ssl::EVPKeyPtr key;
};

// What a certificate is for, beyond naming its key: a CA's (basic
// constraints CA:TRUE, key usage keyCertSign), and the purposes its extended
// key usage names ("clientAuth", "serverAuth"; none: no such extension, any
// purpose).
struct CertificateUse {
  bool ca = false;
  std::vector<std::string> purposes;
};

// A P-256 key with a certificate for it, signed by the issuer (self-signed
// when issuer is null), for the use given.
Identity NewIdentity(const std::string& common_name, const Identity* issuer = nullptr,
                     const CertificateUse& use = {});

// A new self-signed certificate for the key of id (a renewal): another
// serial number and name, the same public key.
ssl::X509Ptr RenewedCertificate(const Identity& id, const std::string& common_name);

std::string CertificatePEM(X509* c);

// The key as PEM: "pkcs8" (PRIVATE KEY), or "traditional" (RSA/EC PRIVATE
// KEY, that is PKCS #1 or SEC 1).
std::string KeyPEM(EVP_PKEY* k, bool pkcs8 = true);

std::string SubjectOf(X509* c);

}  // namespace kv::testing

#endif  // KV_TESTING_IDENTITY_H_
