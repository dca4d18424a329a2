// The minimal reply server of the exchange benchmarks: a TLS server on a
// Unix-domain socket that answers every frame at once with the reply kvd
// gives to build.version ({status: 0, response: "5.10"}) under the frame's
// ID, and does nothing else. kvctl and the bare OpenSSL client
// (tls_pingpong) are timed against it alike, so that what differs between
// them is the client's own cost. Connections are served one at a time.
//
//   reply_server SOCKET READY-FILE
//
// The ready file is created once the socket listens.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/reply.h"
#include "net/address/unix_socket.h"
#include "net/wire/message.h"
#include "tls_frames.h"

namespace {

using kv::plist::Value;

[[noreturn]] void Die(const char* what) { kv::bench::Die("reply_server", what); }

SSL_CTX* ServerContext() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1) Die("server context");
  SSL_CTX_set_read_ahead(ctx, 1);
  return ctx;
}

void Serve(SSL* ssl) {
  std::string frame;
  for (;;) {
    if (!kv::bench::ReadFrame(ssl, frame)) return;
    const auto label = kv::net::PeekMessage(frame);
    if (!label) return;
    const kv::net::Message reply{label->ID, kv::api::SuccessReply(Value::Text("5.10")), true};
    const std::string out = reply.Bytes().value();
    if (SSL_write(ssl, out.data(), static_cast<int>(out.size())) <= 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: reply_server SOCKET READY-FILE\n", stderr);
    return 2;
  }
  unlink(argv[1]);
  const auto listening = kv::net::ListenUnix(argv[1], 16);
  if (!listening) Die(listening.error().Is(kv::net::ErrUnixPathTooLong) ? "socket path too long" : "listen");
  const int listener = *listening;
  SSL_CTX* ctx = ServerContext();
  // A client that has gone is the end of its connection, not of the server.
  signal(SIGPIPE, SIG_IGN);
  if (std::FILE* ready = std::fopen(argv[2], "w")) std::fclose(ready);
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      Serve(ssl);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(fd);
  }
}
