// TLSStream: a secured byte stream over a connected stream socket
// (Unix-domain or TCP), once its handshake is done: the client's
// (tls_client.h) or a server's (server_stream.h).
//
// Threads: the socket does not block, and one lock guards the TLS object,
// held only for the duration of a single non-blocking read or write call
// and never while waiting for the socket. One thread may read while another
// writes, and Close may be called from any thread at any time; it ends a
// read or write in progress. version, PeerCertificate, PeerKeyDigest and
// PeerChainSubjects may be called from any thread: they read what the handshake settled,
// which no read or write changes, without the lock. The stream owns its
// socket and TLS object.
#ifndef KV_NET_TLS_TLS_STREAM_H_
#define KV_NET_TLS_TLS_STREAM_H_

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "ssl/openssl_ptr.h"

namespace kv::net {

// The SHA-256 digest of a public key in its DER SubjectPublicKeyInfo form:
// the same for every certificate issued for the key.
using KeyDigest = std::array<unsigned char, 32>;

// The digest of the certificate's public key. Fails with "tls: <reason>"
// when the certificate holds no key that can be encoded.
[[nodiscard]] Result<KeyDigest> PublicKeyDigest(X509* certificate);

// The IPv4 or IPv6 address and port a connected socket reached; none for
// another family (a Unix-domain socket) or when it cannot be read.
std::optional<sockaddr_storage> PeerSocketAddress(int fd);

class TLSStream {
 public:
  // Takes a TLS object whose handshake over the socket fd is done (made with
  // NewSocketSSL), and fd; the socket stops blocking. Owns fd from here, and
  // closes it on failure too.
  [[nodiscard]] static Result<std::unique_ptr<TLSStream>> Secured(int fd, ssl::SSLPtr ssl);

  virtual ~TLSStream();
  TLSStream(const TLSStream&) = delete;
  TLSStream& operator=(const TLSStream&) = delete;

  // Reads at least one byte, at most n. The end of the stream is the error
  // "EOF".
  [[nodiscard]] Result<std::size_t> Read(char* buf, std::size_t n) KV_EXCLUDES(ssl_mu_);

  // As Read, but gives up, having read nothing, with
  // queue::DeadlineExceeded() when the deadline passes while no byte is
  // there to read, or with ReadWoken() when the file descriptor `wake`
  // (-1 for none) becomes readable while the read waits; bytes already
  // there are always read first. The caller clears `wake`.
  [[nodiscard]] Result<std::size_t> Read(char* buf, std::size_t n, std::chrono::steady_clock::time_point deadline,
                                         int wake) KV_EXCLUDES(ssl_mu_);

  // Writes all of data and returns the count written; a write error returns
  // the error. When the deadline passes before all of it is written (the
  // peer stopped reading), fails with queue::DeadlineExceeded(); the stream
  // may then hold part of the data and is of no further use.
  [[nodiscard]] Result<std::size_t> Write(
      std::string_view data, std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max())
      KV_EXCLUDES(ssl_mu_);

  // Sends the TLS closing alert if it can without waiting, then shuts the
  // socket down in both directions, which ends a read or write in progress.
  // Reading, writing or closing after it fails with ErrClosedConnection
  // ("use of closed network connection").
  [[nodiscard]] Result<void> Close() KV_EXCLUDES(ssl_mu_);

  // True once a read has failed on a fatal TLS alert from the peer, as a
  // daemon sends when it refuses the client (with TLS 1.3, a refused client
  // certificate is reported only after the handshake has returned).
  bool PeerAlerted() const { return peer_alerted_.load(); }

  // The protocol version negotiated ("TLSv1.3", "TLSv1.2").
  // This and the next two read what the handshake settled, without the lock.
  std::string version() const KV_NO_THREAD_SAFETY_ANALYSIS;

  // The certificate the peer presented, if any.
  ssl::X509Ptr PeerCertificate() const KV_NO_THREAD_SAFETY_ANALYSIS;
  // The digest of the public key of the certificate the peer presented;
  // fails with "tls: the peer presented no certificate" when it sent none.
  [[nodiscard]] Result<KeyDigest> PeerKeyDigest() const KV_NO_THREAD_SAFETY_ANALYSIS;
  // The address the connection reached (PeerSocketAddress).
  std::optional<sockaddr_storage> PeerAddress() const { return PeerSocketAddress(fd_); }
  // The subjects of the certificates the peer sent after its own (server
  // side), or of all it sent (client side).
  std::vector<std::string> PeerChainSubjects() const KV_NO_THREAD_SAFETY_ANALYSIS;
  // The certificates themselves, as PeerChainSubjects names them.
  std::vector<ssl::X509Ptr> PeerChain() const KV_NO_THREAD_SAFETY_ANALYSIS;

 protected:
  TLSStream(int fd, ssl::SSLPtr ssl) : fd_(fd), ssl_(std::move(ssl)) {}

  // Makes the socket block or not; fails with "tls: <reason>".
  [[nodiscard]] Result<void> SetSocketBlocking(bool blocking);

 private:
  // Waits until the socket is ready for events, the file descriptor wake
  // (-1 for none) is readable, or the timeout (ms, -1 for none) passes;
  // true when wake is readable.
  bool Wait(short events, int timeout_ms, int wake = -1);

  const int fd_;
  Mutex ssl_mu_;  // held for one non-blocking call at a time
  ssl::SSLPtr ssl_ KV_GUARDED_BY(ssl_mu_);
  std::atomic<bool> closed_{false};
  std::atomic<bool> peer_alerted_{false};
  bool read_waited_ = false;  // whether the last read from the socket had to wait (Read only)
};

// The error of a read given up because its wake descriptor became readable.
const kv::Error& ReadWoken();

// A TLS object of the context over the socket fd, which it does not own,
// ready for either side's handshake. Its writes never raise SIGPIPE: a peer
// that went away is an error, not a signal. Fails with "tls: <OpenSSL's
// reason>".
[[nodiscard]] Result<ssl::SSLPtr> NewSocketSSL(SSL_CTX* context, int fd);

// The error of a handshake step (SSL_connect or SSL_accept) that returned
// r; errno_after is errno as the call left it. A bare end of the stream
// ("EOF") or a socket error is told apart from a failure OpenSSL reports.
Error HandshakeError(SSL* ssl, int r, int errno_after);

}  // namespace kv::net

#endif  // KV_NET_TLS_TLS_STREAM_H_
