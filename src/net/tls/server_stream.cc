/*
 * Runs the server's handshake on the socket as it was handed over, then wraps it in a non-blocking
 * stream.
 */
#include "net/tls/server_stream.h"

#include <errno.h>
#include <unistd.h>

#include <openssl/err.h>

namespace kv::net {

Result<std::unique_ptr<ServerStream>> ServerStream::Accept(int fd, SSL_CTX* server_context) {
  ERR_clear_error();
  auto ssl = NewSocketSSL(server_context, fd);
  if (!ssl) {
    ::close(fd);
    return Fail(ssl.error());
  }
  SSL* s = ssl->get();
  SSL_set_accept_state(s);
  errno = 0;
  int r = SSL_accept(s);
  if (r != 1) {
    // Reads the error from s, so it must come before the reset frees it.
    Error failure = HandshakeError(s, r, errno);
    ssl->reset();
    ::close(fd);
    return Fail(failure);
  }
  std::unique_ptr<ServerStream> stream(new ServerStream(fd, std::move(*ssl)));
  // The stream owns fd by now, so this failure has no close of its own.
  if (auto nonblocking = stream->SetSocketBlocking(false); !nonblocking) return Fail(nonblocking.error());
  return stream;
}

}  // namespace kv::net
