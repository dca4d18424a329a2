// TLSConn: the secured byte stream to the daemon, a TLS client over a
// connected stream socket (Unix-domain or TCP).
//
// TLS settings: TLS 1.2 and 1.3 only; the daemon's certificate is accepted
// without any verification of its chain or name; no server name is sent;
// renegotiation is refused; the client certificate is asked of the provider
// only when the daemon requests one.
//
// After the handshake the socket is non-blocking and one lock guards the
// TLS object, held only for the duration of a single non-blocking read or
// write call and never while waiting for the socket. One reader and one
// writer may therefore use the stream at the same time from two threads.
#ifndef KV_NET_KV_TLS_CONN_H_
#define KV_NET_KV_TLS_CONN_H_

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ssl/openssl_ptr.h"

namespace kv::net {

using ssl::EVPKeyPtr;
using ssl::X509Ptr;

// A client certificate to present: the tool's own certificate first, then
// its chain in order, with the private key of the first. An empty chain
// presents no certificate.
struct ClientCertificate {
  std::vector<X509Ptr> chain;
  EVPKeyPtr key;

  bool empty() const { return chain.empty(); }
};

// The daemon's request for a client certificate, as the handshake saw it.
struct CertificateRequest {
  // DER-encoded distinguished names of the authorities the daemon accepts,
  // if it named any.
  std::vector<std::string> authorities;
};

// Called during the handshake when the daemon asks for a client
// certificate, at most once per handshake, on the thread performing it. An
// error fails the handshake; the handshake then returns that error as it is.
using CertificateProvider = std::function<Result<ClientCertificate>(const CertificateRequest&)>;

class TLSConn {
 public:
  // Secures a connected stream socket, taking ownership of fd (it is closed
  // on failure too). Performs the handshake at once, with no time limit.
  static Result<std::unique_ptr<TLSConn>> Handshake(int fd, const CertificateProvider& provider);

  // The server side, for the reference daemon and tests: performs the
  // handshake on an accepted socket (taking ownership of fd) with a server
  // context (NewServerContext), with no time limit.
  static Result<std::unique_ptr<TLSConn>> Accept(int fd, SSL_CTX* server_context);

  ~TLSConn();
  TLSConn(const TLSConn&) = delete;
  TLSConn& operator=(const TLSConn&) = delete;

  // Reads at least one byte, at most n. The end of the stream is the error
  // "EOF".
  Result<std::size_t> Read(char* buf, std::size_t n);

  // Writes all of data and returns the count written; a write error returns
  // the error. When the deadline passes before all of it is written (the
  // peer stopped reading), fails with "context deadline exceeded"; the
  // stream may then hold part of the data and is of no further use.
  Result<std::size_t> Write(std::string_view data,
                            std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

  // Sends the TLS closing alert if it can without waiting, then shuts the
  // socket down in both directions, which ends a read or write in progress.
  // Closing again fails with "use of closed network connection".
  Result<void> Close();

  // For a connection that one thread alone reads and writes, as a server's
  // thread per connection does: the socket blocks from here on, so that a
  // read waits inside the socket call instead of waiting for readiness
  // first and then reading (one system call less per frame). The lock is
  // then held while a call blocks, so Close from another thread would wait
  // for it; shutting the socket down ends a blocked call.
  Result<void> SetBlocking();

  // True once a read has failed on a fatal TLS alert from the peer, as a
  // daemon sends when it refuses the client (with TLS 1.3, a refused client
  // certificate is reported only after the handshake has returned).
  bool PeerAlerted() const { return peer_alerted_.load(); }

  // The protocol version negotiated ("TLSv1.3", "TLSv1.2").
  std::string version() const;

  // The certificate the peer presented, if any.
  X509Ptr PeerCertificate() const;
  // The subjects of the certificates the peer sent after its own (server
  // side), or of all it sent (client side).
  std::vector<std::string> PeerChainSubjects() const;

 private:
  TLSConn(int fd, SSL_CTX* ctx, SSL* ssl) : fd_(fd), ctx_(ctx), ssl_(ssl) {}

  // Waits until the socket is ready for events, or the timeout (ms, -1 for
  // none) passes.
  void Wait(short events, int timeout_ms);

  const int fd_;
  SSL_CTX* const ctx_;
  SSL* const ssl_;
  std::mutex ssl_mu_;  // guards ssl_; held for one non-blocking call at a time
  std::atomic<bool> closed_{false};
  std::atomic<bool> peer_alerted_{false};
  bool read_waited_ = false;  // whether the last read from the socket had to wait (Read only)
};

// Whether a server asks the client for a certificate.
enum class ClientCertificateMode { kNone, kRequest, kRequire };

// A server context for TLS 1.2 and 1.3 presenting the certificate (with its
// chain) and key. A client certificate, when asked for, is accepted without
// verification. The caller owns the result (SSL_CTX_free).
Result<SSL_CTX*> NewServerContext(X509* certificate, const std::vector<X509*>& chain, EVP_PKEY* key,
                                  ClientCertificateMode mode);

}  // namespace kv::net

#endif  // KV_NET_KV_TLS_CONN_H_
