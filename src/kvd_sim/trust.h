// The certificate method: the certificate the client presented in the
// handshake, with the certificates it sent after it as intermediates, lets
// it in when the certificate, or one that issued it, is in the trust file,
// and the certificate may serve for client authentication (its extended key
// usage, when it has one, names clientAuth).
#ifndef KV_KVD_SIM_TRUST_H_
#define KV_KVD_SIM_TRUST_H_

#include <openssl/x509.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "ssl/openssl_ptr.h"

namespace kv::kvdsim {

// Loads a file of PEM certificates into a store for the certificate method.
// Fails with the file's read error or "no certificate in <path>".
[[nodiscard]] Result<ssl::X509StorePtr> LoadTrustStore(const std::string& path);

// Whether the client's certificate may authenticate it: verified for
// client authentication (X509_PURPOSE_SSL_CLIENT) against the store, with
// the certificates the client sent after its own as untrusted intermediates,
// a certificate of the store being trusted whether or not it is a root
// (X509_V_FLAG_PARTIAL_CHAIN). Fails with "no trusted certificates" when
// the store is null, else with OpenSSL's reason.
[[nodiscard]] Result<void> VerifyClientCertificate(X509_STORE* trust, X509* certificate,
                                                   const std::vector<X509*>& sent);

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_TRUST_H_
