// The floor of the request exchange: a bare OpenSSL client that connects to
// a Unix-domain socket (bench/reply_server), performs the handshake as
// kvctl's connection does (TLS 1.2 or 1.3, no verification, reading ahead)
// and then, N times, writes a frame the size of kvctl's build.version
// request and reads the reply frame, with blocking I/O and nothing else.
// The request frames are encoded before the clock starts. Prints the time
// per round trip in microseconds; run with N = 1 as a whole process, it is
// the floor of a one-request kvctl run.
//
//   tls_pingpong SOCKET [N]
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/request.h"
#include "net/address/unix_socket.h"
#include "net/wire/message.h"
#include "tls_frames.h"

namespace {

[[noreturn]] void Die(const char* what) { kv::bench::Die("tls_pingpong", what); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: tls_pingpong SOCKET [N]\n", stderr);
    return 2;
  }
  const long n = argc > 2 ? std::atol(argv[2]) : 10000;
  std::vector<std::string> requests;
  requests.reserve(static_cast<std::size_t>(n));
  for (long i = 1; i <= n; ++i) {
    const kv::net::Message m{i, kv::api::RequestRecord("build.version", kv::plist::Dict{}), false};
    requests.push_back(m.Bytes().value());
  }

  const auto connected = kv::net::ConnectUnix(argv[1]);
  if (!connected) Die(connected.error().Is(kv::net::ErrUnixPathTooLong) ? "socket path too long" : "connect");
  const int fd = *connected;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) != 1) Die("handshake");

  std::string reply;
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& request : requests) {
    if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) <= 0) Die("write");
    if (!kv::bench::ReadFrame(ssl, reply)) Die("read");
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  SSL_shutdown(ssl);
  std::printf("%.3f\n", elapsed / static_cast<double>(n) * 1e6);
  return 0;
}
