// The client side of TLS to the daemon: the certificate the tool may
// present, and the handshake that secures a connected socket.
//
// TLS settings: TLS 1.2 and 1.3 only; the daemon's certificate is accepted
// without any verification of its chain or name; no server name is sent;
// renegotiation is refused; the client certificate is asked of the provider
// only when the daemon requests one.
#ifndef KV_NET_TLS_TLS_CLIENT_H_
#define KV_NET_TLS_TLS_CLIENT_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "net/tls/tls_stream.h"
#include "ssl/openssl_ptr.h"

namespace kv::net {

// A client certificate to present: the tool's own certificate first, then
// its chain in order, with the private key of the first. An empty chain
// presents no certificate.
struct ClientCertificate {
  std::vector<ssl::X509Ptr> chain;
  ssl::EVPKeyPtr key;

  bool empty() const { return chain.empty(); }
};

// The daemon's request for a client certificate, as the handshake saw it.
struct CertificateRequest {
  // DER-encoded distinguished names of the authorities the daemon accepts,
  // if it named any.
  std::vector<std::string> authorities;
  // The digest of the daemon's own key: its certificate has come before its
  // request. None when it sent no certificate or its key cannot be encoded.
  std::optional<KeyDigest> daemon_key;
  // The address the connection reached (PeerSocketAddress); none over a
  // Unix-domain socket.
  std::optional<sockaddr_storage> daemon_address;
};

// Called during the handshake when the daemon asks for a client
// certificate, at most once per handshake, on the thread performing it. An
// error fails the handshake; the handshake then returns that error as it is.
using CertificateProvider = std::function<Result<ClientCertificate>(const CertificateRequest&)>;

// Secures a connected stream socket as the client, taking ownership of fd
// (it is closed on failure too). Performs the handshake at once, on the
// caller's thread; when it is not done within the limit (the provider's
// time included), fails with "tls: no handshake within <limit>". The
// provider is used only during this call.
[[nodiscard]] Result<std::unique_ptr<TLSStream>> Handshake(
    int fd, const CertificateProvider& provider, std::chrono::milliseconds limit = std::chrono::milliseconds::max());

}  // namespace kv::net

#endif  // KV_NET_TLS_TLS_CLIENT_H_
