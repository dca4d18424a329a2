#include "net/kv/tls_conn.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstring>
#include <optional>

#include "queue/deadline.h"
#include "ssl/openssl_error.h"

namespace kv::net {

namespace {

using ssl::OpenSSLErrorText;

// A socket BIO that never raises SIGPIPE: writes go through send() with
// MSG_NOSIGNAL, so a daemon that went away is an error, not a signal.
int SocketOf(BIO* b) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b))); }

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

long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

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

// What the certificate callback leaves for the handshake to report.
struct HandshakeState {
  const CertificateProvider* provider;
  int calls = 0;
  std::optional<Error> failure;
};

int CertificateCallback(SSL* ssl, void* arg) {
  auto* state = static_cast<HandshakeState*>(arg);
  if (++state->calls > 1) return 1;  // asked once per handshake
  if (!*state->provider) return 1;   // no provider: no certificate

  CertificateRequest request;
  if (const STACK_OF(X509_NAME)* names = SSL_get_client_CA_list(ssl)) {
    for (int i = 0; i < sk_X509_NAME_num(names); ++i) {
      unsigned char* der = nullptr;
      int n = i2d_X509_NAME(sk_X509_NAME_value(names, i), &der);
      if (n > 0) request.authorities.emplace_back(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
      OPENSSL_free(der);
    }
  }

  Result<ClientCertificate> certificate = (*state->provider)(request);
  if (!certificate) {
    state->failure = certificate.error();
    return 0;
  }
  if (certificate->empty()) return 1;
  if (!certificate->key) {
    state->failure = Error("tls: client certificate without a private key");
    return 0;
  }
  STACK_OF(X509)* chain = sk_X509_new_null();
  for (std::size_t i = 1; i < certificate->chain.size(); ++i) sk_X509_push(chain, certificate->chain[i].get());
  int ok = SSL_use_cert_and_key(ssl, certificate->chain[0].get(), certificate->key.get(), chain, 1);
  sk_X509_free(chain);
  if (ok != 1) {
    state->failure = Error("tls: " + OpenSSLErrorText("cannot use the client certificate"));
    return 0;
  }
  return 1;
}

std::string ErrnoText(int e) { return std::strerror(e); }

// The error of a handshake step (SSL_connect or SSL_accept) that returned r;
// errno_after is errno as the call left it. A bare end of the stream or a
// socket error is told apart from a failure OpenSSL reports.
Error HandshakeError(SSL* ssl, int r, int errno_after) {
  if (SSL_get_error(ssl, r) == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    return Error(errno_after != 0 && r < 0 ? "tls: " + ErrnoText(errno_after) : std::string("EOF"));
  }
  return Error("tls: " + OpenSSLErrorText("handshake failed"));
}

// After the handshake the connection's socket does not block: the reader
// and the writer wait on it themselves.
Result<void> SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return Fail("tls: " + ErrnoText(errno));
  return {};
}

}  // namespace

Result<std::unique_ptr<TLSConn>> TLSConn::Handshake(int fd, const CertificateProvider& provider) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    ::close(fd);
    return Fail("tls: " + OpenSSLErrorText("cannot create a TLS context"));
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Take in what the socket holds in one read, not a record header and
  // then its body.
  SSL_CTX_set_read_ahead(ctx, 1);

  SSL* ssl = SSL_new(ctx);
  BIO* bio = ssl ? BIO_new(SocketMethod()) : nullptr;
  if (bio == nullptr) {
    if (ssl) SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
    return Fail("tls: " + OpenSSLErrorText("cannot create a TLS connection"));
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  SSL_set_bio(ssl, bio, bio);
  SSL_set_connect_state(ssl);

  // The object owns fd, ssl and ctx from here; it frees them on failure.
  std::unique_ptr<TLSConn> conn(new TLSConn(fd, ctx, ssl));

  HandshakeState state{&provider};
  SSL_set_cert_cb(ssl, CertificateCallback, &state);
  int r = SSL_connect(ssl);
  SSL_set_cert_cb(ssl, nullptr, nullptr);
  if (r != 1) {
    int saved_errno = errno;
    if (state.failure) {
      ERR_clear_error();
      return Fail(*state.failure);
    }
    return Fail(HandshakeError(ssl, r, saved_errno));
  }

  if (auto blocking = SetNonBlocking(fd); !blocking) return Fail(blocking.error());
  return conn;
}

Result<std::unique_ptr<TLSConn>> TLSConn::Accept(int fd, SSL_CTX* server_context) {
  ERR_clear_error();
  SSL* ssl = SSL_new(server_context);
  BIO* bio = ssl ? BIO_new(SocketMethod()) : nullptr;
  if (bio == nullptr) {
    if (ssl) SSL_free(ssl);
    ::close(fd);
    return Fail("tls: " + OpenSSLErrorText("cannot create a TLS connection"));
  }
  SSL_CTX_up_ref(server_context);
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  SSL_set_bio(ssl, bio, bio);
  SSL_set_accept_state(ssl);
  std::unique_ptr<TLSConn> conn(new TLSConn(fd, server_context, ssl));
  errno = 0;
  int r = SSL_accept(ssl);
  if (r != 1) return Fail(HandshakeError(ssl, r, errno));
  if (auto blocking = SetNonBlocking(fd); !blocking) return Fail(blocking.error());
  return conn;
}

namespace {
int AcceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }
}  // namespace

Result<SSL_CTX*> NewServerContext(X509* certificate, const std::vector<X509*>& chain, EVP_PKEY* key,
                                  ClientCertificateMode mode) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return Fail("tls: " + OpenSSLErrorText("cannot create a TLS context"));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_read_ahead(ctx, 1);
  STACK_OF(X509)* stack = sk_X509_new_null();
  for (X509* c : chain) sk_X509_push(stack, c);
  int ok = SSL_CTX_use_cert_and_key(ctx, certificate, key, stack, 1);
  sk_X509_free(stack);
  if (ok != 1) {
    SSL_CTX_free(ctx);
    return Fail("tls: " + OpenSSLErrorText("cannot use the server certificate"));
  }
  switch (mode) {
    case ClientCertificateMode::kNone:
      SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
      break;
    case ClientCertificateMode::kRequest:
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, AcceptAnyCertificate);
      break;
    case ClientCertificateMode::kRequire:
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, AcceptAnyCertificate);
      break;
  }
  return ctx;
}

X509Ptr TLSConn::PeerCertificate() const { return X509Ptr(SSL_get1_peer_certificate(ssl_)); }

std::vector<std::string> TLSConn::PeerChainSubjects() const {
  std::vector<std::string> subjects;
  if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl_)) {
    for (int i = 0; i < sk_X509_num(chain); ++i) {
      char buf[256];
      X509_NAME_oneline(X509_get_subject_name(sk_X509_value(chain, i)), buf, sizeof buf);
      subjects.emplace_back(buf);
    }
  }
  return subjects;
}

TLSConn::~TLSConn() {
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
  ::close(fd_);
}

void TLSConn::Wait(short events, int timeout_ms) {
  pollfd p{fd_, events, 0};
  while (::poll(&p, 1, timeout_ms) < 0 && errno == EINTR) {
  }
}

Result<std::size_t> TLSConn::Read(char* buf, std::size_t n) {
  short wait_for = 0;     // what to wait for before the next attempt
  bool waited = false;    // whether this call has waited on the socket
  bool buffered = false;  // whether TLS held unread bytes when the call began
  for (bool first = true;; first = false) {
    if (wait_for != 0) {
      if (closed_.load()) return Fail("use of closed network connection");
      Wait(wait_for, 1000);
      waited = true;
    }
    int r, err, saved_errno;
    {
      std::lock_guard lock(ssl_mu_);
      if (first) {
        buffered = SSL_has_pending(ssl_) == 1;
        // In an exchange of requests and replies the next bytes are most
        // likely still on their way when the last read had to wait for
        // its own: wait for them first rather than ask the socket in vain.
        if (!buffered && read_waited_) {
          wait_for = POLLIN;
          continue;
        }
      }
      ERR_clear_error();
      errno = 0;
      r = SSL_read(ssl_, buf, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
      err = SSL_get_error(ssl_, r);
      saved_errno = errno;
      if (r <= 0 && err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
        if (closed_.load()) {
          ERR_clear_error();
          return Fail("use of closed network connection");
        }
        if (err == SSL_ERROR_ZERO_RETURN) return Fail("EOF");
        if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
          return Fail(saved_errno != 0 ? "read: " + ErrnoText(saved_errno) : std::string("EOF"));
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

Result<std::size_t> TLSConn::Write(std::string_view data, std::chrono::steady_clock::time_point deadline) {
  if (data.empty()) return 0;
  for (;;) {
    int r, err, saved_errno;
    {
      std::lock_guard lock(ssl_mu_);
      if (closed_.load()) return Fail("use of closed network connection");
      ERR_clear_error();
      errno = 0;
      r = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
      err = SSL_get_error(ssl_, r);
      saved_errno = errno;
      if (r <= 0 && err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
        if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
          return Fail(saved_errno != 0 ? "write: " + ErrnoText(saved_errno) : std::string("EOF"));
        }
        return Fail("tls: " + OpenSSLErrorText("write failed"));
      }
    }
    if (r > 0) return static_cast<std::size_t>(r);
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

Result<void> TLSConn::SetBlocking() {
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) < 0) return Fail("tls: " + ErrnoText(errno));
  return {};
}

Result<void> TLSConn::Close() {
  if (closed_.exchange(true)) return Fail("use of closed network connection");
  {
    std::lock_guard lock(ssl_mu_);
    ERR_clear_error();
    SSL_shutdown(ssl_);  // non-blocking: the alert goes out if the socket takes it now
    ERR_clear_error();
  }
  if (::shutdown(fd_, SHUT_RDWR) < 0 && errno != ENOTCONN) return Fail("close: " + ErrnoText(errno));
  return {};
}

std::string TLSConn::version() const { return SSL_get_version(ssl_); }

}  // namespace kv::net
