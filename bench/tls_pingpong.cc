// The floor of the request exchange: two minimal OpenSSL endpoints (a
// forked server process and this one) over a Unix-domain socket pair, the
// client writing a frame the size of kvctl's build.version request and
// waiting for a frame the size of the daemon's reply, N times, with
// blocking I/O and nothing else. Both ends read ahead as kvctl's and
// kvd-sim's connections do (a record in one socket read, not its header and
// then its body), so that the floor is not raised by a setting the
// measured side does without. Prints the time per round trip.
//
//   tls_pingpong [N]
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/kv/message.h"

namespace {

using kv::plist::Value;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "tls_pingpong: %s\n", what);
  ERR_print_errors_fp(stderr);
  std::exit(1);
}

bool ReadFull(SSL* ssl, std::string& buf) {
  std::size_t have = 0;
  while (have < buf.size()) {
    int n = SSL_read(ssl, buf.data() + have, static_cast<int>(buf.size() - have));
    if (n <= 0) return false;
    have += static_cast<std::size_t>(n);
  }
  return true;
}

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

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 10000;
  // Frames of the sizes kvctl and kvd-sim exchange for build.version.
  kv::net::Message request{1, Value::FromDict({{"request", Value::Text("build.version")},
                                               {"parameters", Value::FromDict({})}}),
                           false};
  kv::net::Message reply{1, Value::FromDict({{"status", Value::UInt64(0)}, {"response", Value::Text("5.10")}}),
                         true};
  const std::string request_frame = request.Bytes().value();
  const std::string reply_frame = reply.Bytes().value();

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) Die("socketpair");
  SSL_CTX* server_ctx = ServerContext();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    SSL* ssl = SSL_new(server_ctx);
    SSL_set_fd(ssl, fds[1]);
    if (SSL_accept(ssl) != 1) Die("accept");
    std::string buf(request_frame.size(), '\0');
    for (long i = 0; i < n; ++i) {
      if (!ReadFull(ssl, buf)) Die("server read");
      if (SSL_write(ssl, reply_frame.data(), static_cast<int>(reply_frame.size())) <= 0) Die("server write");
    }
    _exit(0);
  }
  close(fds[1]);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fds[0]);
  if (SSL_connect(ssl) != 1) Die("connect");
  std::string buf(reply_frame.size(), '\0');
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < n; ++i) {
    if (SSL_write(ssl, request_frame.data(), static_cast<int>(request_frame.size())) <= 0) Die("client write");
    if (!ReadFull(ssl, buf)) Die("client read");
  }
  auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int status = 0;
  waitpid(pid, &status, 0);
  std::printf("%.3f\n", elapsed / static_cast<double>(n) * 1e6);  // microseconds per round trip
  return 0;
}
