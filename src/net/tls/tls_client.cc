/*
 * Runs the client's TLS handshake on a connected socket and returns the secured stream. Handshake
 * repeats SSL_connect, polling in between, until it succeeds, fails or runs out of time. When the
 * server asks for a certificate, OpenSSL calls CertificateCallback from inside SSL_connect, and
 * that asks the provider. The callback can return only a status, so it leaves its error in a
 * HandshakeState that Handshake reads afterwards. Handshake owns fd from the start and closes it
 * on each failure.
 */
#include "net/tls/tls_client.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "base/errno_text.h"
#include "base/limit_text.h"
#include "ssl/openssl_error.h"

namespace kv::net {
namespace {

using ssl::OpenSSLErrorText;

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
      // With der null, OpenSSL allocates the encoding, which is freed below once copied; a name
      // that fails to encode is left out.
      int n = i2d_X509_NAME(sk_X509_NAME_value(names, i), &der);
      if (n > 0) request.authorities.emplace_back(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
      OPENSSL_free(der);
    }
  }

  if (X509* daemon = SSL_get0_peer_certificate(ssl)) {
    if (auto key = PublicKeyDigest(daemon)) request.daemon_key = *key;
  }
  request.daemon_address = PeerSocketAddress(SSL_get_fd(ssl));
  // Errors left by the calls above would otherwise mislead SSL_get_error, which looks at this
  // queue.
  ERR_clear_error();

  Result<ClientCertificate> certificate = (*state->provider)(request);
  if (!certificate) {
    state->failure = certificate.error();
    return 0;
  }
  // An empty answer is no failure: the handshake goes on without a certificate and the server
  // decides.
  if (certificate->empty()) return 1;
  if (!certificate->key) {
    state->failure = Error("tls: client certificate without a private key");
    return 0;
  }
  STACK_OF(X509)* chain = sk_X509_new_null();
  // Entry 0 is the client's own certificate and is passed separately; of three, entries 1 and 2 go
  // on the stack, which only borrows them.
  for (std::size_t i = 1; i < certificate->chain.size(); ++i) sk_X509_push(chain, certificate->chain[i].get());
  int ok = SSL_use_cert_and_key(ssl, certificate->chain[0].get(), certificate->key.get(), chain, 1);
  sk_X509_free(chain);
  if (ok != 1) {
    state->failure = Error("tls: " + OpenSSLErrorText("cannot use the client certificate"));
    return 0;
  }
  return 1;
}

}  // namespace


Result<std::unique_ptr<TLSStream>> Handshake(int fd, const CertificateProvider& provider,
                                             std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  // The maximum means no limit; adding it to the current time would overflow.
  const bool bounded = limit != std::chrono::milliseconds::max();
  const Clock::time_point deadline = bounded ? Clock::now() + limit : Clock::time_point::max();
  ERR_clear_error();
  ssl::SSLCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) {
    ::close(fd);
    return Fail("tls: " + OpenSSLErrorText("cannot create a TLS context"));
  }
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Take in what the socket holds in one read, not a record header and
  // then its body.
  SSL_CTX_set_read_ahead(ctx.get(), 1);

  // The TLS object holds its own reference to the context.
  auto ssl = NewSocketSSL(ctx.get(), fd);
  if (!ssl) {
    ::close(fd);
    return Fail(ssl.error());
  }
  SSL* s = ssl->get();
  SSL_set_connect_state(s);

  // The socket stops blocking for the handshake, so that each wait for the
  // daemon is bounded by what is left of the limit.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    Error failure(ErrnoText("tls"));
    ssl->reset();
    ::close(fd);
    return Fail(failure);
  }

  HandshakeState state{&provider};
  SSL_set_cert_cb(s, CertificateCallback, &state);
  int r = 0;
  int saved_errno = 0;
  bool timed_out = false;
  for (;;) {
    // Cleared so that a value found after the call comes from this attempt.
    errno = 0;
    r = SSL_connect(s);
    saved_errno = errno;
    if (r == 1) break;
    const int want = SSL_get_error(s, r);
    if (want != SSL_ERROR_WANT_READ && want != SSL_ERROR_WANT_WRITE) break;
    int wait_ms = -1;
    if (bounded) {
      // Rounded up, so that 0.4 ms left waits 1 ms instead of polling with 0 and spinning.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      // The cap keeps the value within an int. A longer limit takes more rounds: 150 s waits at
      // most 60, 60 and 30.
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
    }
    pollfd p{fd, static_cast<short>(want == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    // A signal or an expired wait just goes round again, where the time left is worked out afresh.
    if (::poll(&p, 1, wait_ms) < 0 && errno != EINTR) {
      saved_errno = errno;
      break;
    }
  }
  // The TLS object outlives state, which is on this stack, so the pointer must go on success too.
  SSL_set_cert_cb(s, nullptr, nullptr);
  if (r != 1) {
    // The callback's own error comes first, since OpenSSL would only say that the callback failed.
    Error failure = state.failure    ? *state.failure
                    : timed_out      ? Error("tls: no handshake within " + LimitText(limit))
                                     : HandshakeError(s, r, saved_errno);
    ERR_clear_error();
    ssl->reset();
    ::close(fd);
    return Fail(failure);
  }
  return TLSStream::Secured(fd, std::move(*ssl));
}

}  // namespace kv::net
