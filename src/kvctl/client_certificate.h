// The client certificate the tool presents when the daemon asks for one:
// a PEM certificate chain and a PEM private key, read at handshake time.
#ifndef KV_KVCTL_CLIENT_CERTIFICATE_H_
#define KV_KVCTL_CLIENT_CERTIFICATE_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "net/tls/tls_client.h"

namespace kv::kvctl {

// Reads a certificate file and a key file and loads them as a pair.
//  - The certificate file holds one or more PEM blocks of type
//    "CERTIFICATE": the first is the tool's own certificate, any others its
//    chain, in order. Blocks of other types are skipped.
//  - The key file's first block whose type is "PRIVATE KEY" or ends in
//    " PRIVATE KEY" is the key (blocks before it are skipped), in PKCS #1
//    (RSA), PKCS #8 (RSA, ECDSA or Ed25519) or SEC 1 (EC) encoding.
//  - The key must match the public key of the first certificate.
// Fails when a file cannot be read, holds no usable PEM data, or the key
// does not parse or does not match.
[[nodiscard]] Result<net::ClientCertificate> LoadX509KeyPair(const std::string& certificate_path,
                                                             const std::string& key_path);

// The same from the PEM texts themselves.
[[nodiscard]] Result<net::ClientCertificate> X509KeyPair(std::string_view certificate_pem, std::string_view key_pem);

}  // namespace kv::kvctl

#endif  // KV_KVCTL_CLIENT_CERTIFICATE_H_
