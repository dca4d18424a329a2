// ServerStream: the server's end of a TLS connection, for the reference
// daemon and the test peers (the tool itself never links it).
//
// Threads: as TLSStream (tls_stream.h) until SetBlocking. After it the
// stream belongs to one thread, which alone reads and writes it: a read
// then waits inside the socket call, holding the TLS lock, so Close from
// another thread would wait for it. To end a blocked read from elsewhere,
// shut the socket down (shutdown(2) on the descriptor, or a copy of it).
#ifndef KV_NET_TLS_SERVER_STREAM_H_
#define KV_NET_TLS_SERVER_STREAM_H_

#include <openssl/ssl.h>

#include <memory>
#include <utility>

#include "base/error.h"
#include "net/tls/tls_stream.h"

namespace kv::net {

class ServerStream : public TLSStream {
 public:
  // Performs the server's handshake on an accepted socket, taking ownership
  // of fd (it is closed on failure too), with the context (NewServerContext),
  // which the stream references, with no time limit.
  [[nodiscard]] static Result<std::unique_ptr<ServerStream>> Accept(int fd, SSL_CTX* server_context);

  // For a connection that one thread alone reads and writes, as a server's
  // thread per connection does: the socket blocks from here on, so that a
  // read waits inside the socket call instead of waiting for readiness
  // first and then reading (one system call less per frame). Fails with
  // "tls: <reason>", leaving the stream as it was.
  [[nodiscard]] Result<void> SetBlocking() { return SetSocketBlocking(true); }

 private:
  ServerStream(int fd, ssl::SSLPtr ssl) : TLSStream(fd, std::move(ssl)) {}
};

}  // namespace kv::net

#endif  // KV_NET_TLS_SERVER_STREAM_H_
