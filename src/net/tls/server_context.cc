/*
 * Builds the server's TLS context: protocol floor, certificate with chain and key, and how clients
 * are asked for theirs.
 */
#include "net/tls/server_context.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include "ssl/openssl_error.h"

namespace kv::net {
namespace {

// Returning 1 lets the handshake go on whatever OpenSSL's own check of the client's chain found.
int AcceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

}  // namespace

Result<ssl::SSLCtxPtr> NewServerContext(X509* certificate, const std::vector<X509*>& chain, EVP_PKEY* key,
                                        ClientCertificateMode mode) {
  ERR_clear_error();
  ssl::SSLCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return Fail("tls: " + ssl::OpenSSLErrorText("cannot create a TLS context"));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // A repeated SSL_write may then pass the same bytes from another address.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_read_ahead(ctx.get(), 1);
  STACK_OF(X509)* stack = sk_X509_new_null();
  for (X509* c : chain) sk_X509_push(stack, c);
  int ok = SSL_CTX_use_cert_and_key(ctx.get(), certificate, key, stack, 1);
  // Frees only the stack: its certificates were pushed without taking references and remain the
  // caller's.
  sk_X509_free(stack);
  if (ok != 1) return Fail("tls: " + ssl::OpenSSLErrorText("cannot use the server certificate"));
  switch (mode) {
    case ClientCertificateMode::kNone:
      SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
      break;
    case ClientCertificateMode::kRequest:
      // A client that sends no certificate still gets in; only kRequire adds the flag that fails
      // it.
      SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, AcceptAnyCertificate);
      break;
    case ClientCertificateMode::kRequire:
      SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, AcceptAnyCertificate);
      break;
  }
  return ctx;
}

}  // namespace kv::net
