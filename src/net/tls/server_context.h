// The server side of TLS, for the reference daemon and the test peers (the
// tool itself never links it): the server's TLS context.
#ifndef KV_NET_TLS_SERVER_CONTEXT_H_
#define KV_NET_TLS_SERVER_CONTEXT_H_

#include <openssl/ssl.h>

#include <vector>

#include "base/error.h"
#include "ssl/openssl_ptr.h"

namespace kv::net {

// Whether a server asks the client for a certificate.
enum class ClientCertificateMode { kNone, kRequest, kRequire };

// A server context for TLS 1.2 and 1.3 presenting the certificate (with its
// chain) and key, which it references (the caller keeps its own). A client
// certificate, when asked for, is accepted without verification. Fails with
// "tls: <OpenSSL's reason>".
[[nodiscard]] Result<ssl::SSLCtxPtr> NewServerContext(X509* certificate, const std::vector<X509*>& chain,
                                                      EVP_PKEY* key, ClientCertificateMode mode);

}  // namespace kv::net

#endif  // KV_NET_TLS_SERVER_CONTEXT_H_
