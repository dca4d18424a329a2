/*
 * Carries TLS over a non-blocking socket with OpenSSL, through a socket BIO of its own.
 * NewSocketSSL ties a TLS object to the descriptor; once the handshake is done, Secured takes both
 * over. Read and Write then share one pattern: try once under ssl_mu_, release the lock, poll in
 * Wait, try again. Close sets closed_ before it shuts the socket down, so that a thread woken by
 * the shutdown can tell a local close from a failure.
 */
#include "net/tls/tls_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>

#include "base/errno_text.h"
#include "net/wire/errors.h"
#include "queue/deadline.h"
#include "ssl/openssl_error.h"

namespace kv::net {
namespace {

using ssl::OpenSSLErrorText;

// A socket BIO that never raises SIGPIPE: writes go through send() with
// MSG_NOSIGNAL, so a peer that went away is an error, not a signal.
int SocketOf(BIO* b) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b))); }

// A full socket buffer sets the retry flag, which SSL_get_error reports as SSL_ERROR_WANT_WRITE.
// Any other failure leaves the flag clear and its reason in errno. The flags are cleared first
// because a stale one would make a hard error look like a wait.
int BioWrite(BIO* b, const char* data, int len) {
  BIO_clear_retry_flags(b);
  for (;;) {
    ssize_t n = ::send(SocketOf(b), data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(b);
    return -1;
  }
}

// Returns 0 without a retry flag when the peer has closed, so the end of the stream is not taken
// for a socket that has no bytes yet.
int BioRead(BIO* b, char* data, int len) {
  BIO_clear_retry_flags(b);
  for (;;) {
    ssize_t n = ::recv(SocketOf(b), data, static_cast<std::size_t>(len), 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(b);
    return -1;
  }
}

// OpenSSL flushes its BIO during the handshake and needs success; nothing is buffered here, so
// there is nothing to do.
long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

// OpenSSL refuses to read or write through a BIO not marked as initialised. The descriptor is
// filled in later, by NewSocketSSL.
int BioCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

// Built once, on first use, and kept for the life of the process, because the BIOs made from it go
// on pointing to it.
const BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kv socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

}  // namespace

Result<ssl::SSLPtr> NewSocketSSL(SSL_CTX* context, int fd) {
  ssl::SSLPtr ssl(SSL_new(context));
  ssl::BIOPtr bio(ssl ? BIO_new(SocketMethod()) : nullptr);
  if (!bio) return Fail("tls: " + OpenSSLErrorText("cannot create a TLS connection"));
  // The descriptor number itself is stored in the pointer, not an address; SocketOf turns it back.
  BIO_set_data(bio.get(), reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  // Released first, or both the smart pointer and the TLS object would free it. Passing the same
  // BIO for both directions uses up a single reference.
  BIO* b = bio.release();
  SSL_set_bio(ssl.get(), b, b);  // the TLS object owns the BIO from here
  return ssl;
}

// Example: r = -1 with ECONNRESET and an empty error queue gives the errno text, while r = 0 gives
// "EOF". Anything in OpenSSL's queue takes the last return instead.
Error HandshakeError(SSL* ssl, int r, int errno_after) {
  if (SSL_get_error(ssl, r) == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    return Error(errno_after != 0 && r < 0 ? ErrnoText("tls", errno_after) : std::string("EOF"));
  }
  return Error("tls: " + OpenSSLErrorText("handshake failed"));
}

Result<std::unique_ptr<TLSStream>> TLSStream::Secured(int fd, ssl::SSLPtr ssl) {
  // The stream owns the descriptor before the first step that can fail, so an early return closes
  // it through the destructor.
  std::unique_ptr<TLSStream> stream(new TLSStream(fd, std::move(ssl)));
  if (auto nonblocking = stream->SetSocketBlocking(false); !nonblocking) return Fail(nonblocking.error());
  return stream;
}

Result<void> TLSStream::SetSocketBlocking(bool blocking) {
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0) return Fail(ErrnoText("tls"));
  flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  if (::fcntl(fd_, F_SETFL, flags) < 0) return Fail(ErrnoText("tls"));
  return {};
}

ssl::X509Ptr TLSStream::PeerCertificate() const { return ssl::X509Ptr(SSL_get1_peer_certificate(ssl_.get())); }

std::optional<sockaddr_storage> PeerSocketAddress(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return std::nullopt;
  if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) return std::nullopt;
  return peer;
}

Result<KeyDigest> TLSStream::PeerKeyDigest() const {
  X509* peer = SSL_get0_peer_certificate(ssl_.get());
  if (peer == nullptr) return Fail("tls: the peer presented no certificate");
  return PublicKeyDigest(peer);
}

Result<KeyDigest> PublicKeyDigest(X509* certificate) {
  X509_PUBKEY* key = X509_get_X509_PUBKEY(certificate);
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer, which is freed here on success and failure alike.
  // A missing key becomes -1 and shares the failure path.
  const int n = key == nullptr ? -1 : i2d_X509_PUBKEY(key, &der);
  if (n <= 0) {
    OPENSSL_free(der);
    return Fail("tls: " + OpenSSLErrorText("cannot encode the certificate's public key"));
  }
  KeyDigest digest{};
  unsigned int size = 0;
  const int ok = EVP_Digest(der, static_cast<std::size_t>(n), digest.data(), &size, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  if (ok != 1 || size != digest.size()) return Fail("tls: " + OpenSSLErrorText("cannot digest the public key"));
  return digest;
}

std::vector<ssl::X509Ptr> TLSStream::PeerChain() const {
  std::vector<ssl::X509Ptr> chain;
  if (STACK_OF(X509)* sent = SSL_get_peer_cert_chain(ssl_.get())) {
    for (int i = 0; i < sk_X509_num(sent); ++i) {
      X509* c = sk_X509_value(sent, i);
      // The list belongs to the TLS object; the added reference lets the returned certificates
      // outlive the stream.
      X509_up_ref(c);
      chain.emplace_back(c);
    }
  }
  return chain;
}

std::vector<std::string> TLSStream::PeerChainSubjects() const {
  std::vector<std::string> subjects;
  if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl_.get())) {
    for (int i = 0; i < sk_X509_num(chain); ++i) {
      char buf[256];
      X509_NAME_oneline(X509_get_subject_name(sk_X509_value(chain, i)), buf, sizeof buf);
      subjects.emplace_back(buf);
    }
  }
  return subjects;
}

TLSStream::~TLSStream() {
  // Members are destroyed after this body, so without the reset the descriptor would be closed
  // while the BIO still held its number.
  ssl_.reset();
  ::close(fd_);
}

const kv::Error& ReadWoken() {
  static const kv::Error error = kv::Error::Sentinel("read woken");
  return error;
}

bool TLSStream::Wait(short events, int timeout_ms, int wake) {
  // The second entry is passed to poll only when wake is a real descriptor. An interrupted poll
  // starts again with the full timeout.
  pollfd p[2] = {{fd_, events, 0}, {wake, POLLIN, 0}};
  while (::poll(p, wake < 0 ? 1 : 2, timeout_ms) < 0 && errno == EINTR) {
  }
  return wake >= 0 && (p[1].revents & POLLIN) != 0;
}

Result<std::size_t> TLSStream::Read(char* buf, std::size_t n) {
  return Read(buf, n, std::chrono::steady_clock::time_point::max(), -1);
}

Result<std::size_t> TLSStream::Read(char* buf, std::size_t n, std::chrono::steady_clock::time_point deadline,
                                    int wake) {
  short wait_for = 0;     // what to wait for before the next attempt
  bool waited = false;    // whether this call has waited on the socket
  bool buffered = false;  // whether TLS held unread bytes when the call began
  // The continue below still sets first to false, so the choice to wait before reading is made at
  // most once per call.
  for (bool first = true;; first = false) {
    if (wait_for != 0) {
      if (closed_.load()) return Fail(ErrClosedConnection);
      int wait_ms = 1000;
      if (deadline != std::chrono::steady_clock::time_point::max()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return Fail(queue::DeadlineExceeded());
        // Rounded up so that a remainder under 1 ms does not become a zero timeout and a busy
        // loop: 250.2 ms waits 251, while 2500 ms stays at the 1000 cap.
        const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        if (left_ms < wait_ms) wait_ms = static_cast<int>(left_ms);
      }
      if (Wait(wait_for, wait_ms, wake)) return Fail(ReadWoken());
      waited = true;
    }
    int r, err, saved_errno;
    {
      MutexLock lock(ssl_mu_);
      SSL* const ssl = ssl_.get();
      if (first) {
        // Bytes already inside the TLS object do not make the socket readable, so waiting first
        // would stall on them.
        buffered = SSL_has_pending(ssl) == 1;
        // In an exchange of requests and replies the next bytes are most
        // likely still on their way when the last read had to wait for
        // its own: wait for them first rather than ask the socket in vain.
        if (!buffered && read_waited_) {
          wait_for = POLLIN;
          continue;
        }
      }
      // The error queue belongs to the thread and SSL_get_error consults it; a leftover entry
      // could turn a plain wait into a failure.
      ERR_clear_error();
      errno = 0;
      r = SSL_read(ssl, buf, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
      err = SSL_get_error(ssl, r);
      saved_errno = errno;
      if (r <= 0 && err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
        if (closed_.load()) {
          ERR_clear_error();
          return Fail(ErrClosedConnection);
        }
        if (err == SSL_ERROR_ZERO_RETURN) return Fail("EOF");
        if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
          return Fail(saved_errno != 0 ? ErrnoText("read", saved_errno) : std::string("EOF"));
        }
        if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
          ERR_clear_error();
          return Fail("EOF");
        }
        // Reasons from the offset on name an alert the peer sent.
        if (ERR_GET_REASON(ERR_peek_error()) >= SSL_AD_REASON_OFFSET) peer_alerted_ = true;
        return Fail("tls: " + OpenSSLErrorText("read failed"));
      }
    }
    if (r > 0) {
      // Bytes TLS already held say nothing about how the socket keeps up.
      if (!buffered) read_waited_ = waited;
      return static_cast<std::size_t>(r);
    }
    // The lock is released while waiting, so the writer can go on. The
    // timeout only guards against the writer having consumed the readiness.
    wait_for = err == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
  }
}

Result<std::size_t> TLSStream::Write(std::string_view data, std::chrono::steady_clock::time_point deadline) {
  // SSL_write has no defined behaviour for a length of 0.
  if (data.empty()) return 0;
  for (;;) {
    int r, err, saved_errno;
    {
      MutexLock lock(ssl_mu_);
      // Close sets the flag before it takes this lock, so no write can start after the closing
      // alert.
      if (closed_.load()) return Fail(ErrClosedConnection);
      SSL* const ssl = ssl_.get();
      ERR_clear_error();
      errno = 0;
      // After a wait OpenSSL expects the same data again, so the caller must leave the buffer
      // unchanged until Write returns.
      r = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
      err = SSL_get_error(ssl, r);
      saved_errno = errno;
      if (r <= 0 && err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
        if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
          return Fail(saved_errno != 0 ? ErrnoText("write", saved_errno) : std::string("EOF"));
        }
        return Fail("tls: " + OpenSSLErrorText("write failed"));
      }
    }
    if (r > 0) return static_cast<std::size_t>(r);
    // The wait for input is shorter because a concurrent Read may take the very bytes this write
    // needs, leaving poll nothing to report.
    int wait_ms = err == SSL_ERROR_WANT_READ ? 50 : 1000;
    if (deadline != std::chrono::steady_clock::time_point::max()) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return Fail(queue::DeadlineExceeded());
      const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      if (left_ms < wait_ms) wait_ms = static_cast<int>(left_ms);
    }
    Wait(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, wait_ms);
  }
}

Result<void> TLSStream::Close() {
  // The exchange lets one caller through, even when two threads close at once.
  if (closed_.exchange(true)) return Fail(ErrClosedConnection);
  {
    MutexLock lock(ssl_mu_);
    ERR_clear_error();
    SSL_shutdown(ssl_.get());  // non-blocking: the alert goes out if the socket takes it now
    ERR_clear_error();
  }
  // This wakes a thread in poll, but the descriptor stays open until the destructor, so its number
  // cannot be reused under that thread.
  if (::shutdown(fd_, SHUT_RDWR) < 0 && errno != ENOTCONN) return Fail(ErrnoText("close"));
  return {};
}

std::string TLSStream::version() const { return SSL_get_version(ssl_.get()); }

}  // namespace kv::net
