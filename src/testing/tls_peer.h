// Test support: a TLS peer that plays the daemon's side of a connection
// under the test's control, and clients connected to it over a socket pair.
//
// Threads: a Peer is driven from the test's thread. Accept hands the
// handshake to a thread of the peer's own, which alone touches the stream
// until Connected (or the destructor) has waited for it; from then on the
// stream is the test's.
#ifndef KV_TESTING_TLS_PEER_H_
#define KV_TESTING_TLS_PEER_H_

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "net/client/client.h"
#include "net/wire/message.h"
#include "net/tls/tls_client.h"
#include "net/tls/tls_stream.h"
#include "net/tls/server_context.h"
#include "net/tls/server_stream.h"
#include "plist/value.h"
#include "ssl/openssl_ptr.h"
#include "testing/identity.h"

namespace kv::testing {

// The daemon's end of one connection.
class Peer {
 public:
  explicit Peer(net::ClientCertificateMode mode = net::ClientCertificateMode::kNone, int max_version = 0);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  SSL_CTX* context() { return ctx_.get(); }

  // Starts the handshake on the server end of a connection in the
  // background; Connected() waits for it.
  void Accept(int fd);
  // Waits for the handshake; empty text on success.
  std::string Connected();

  net::ServerStream& conn() { return *conn_; }

  [[nodiscard]] Result<net::Message> Read();
  void Write(const net::Message& m);
  void WriteRaw(const std::string& bytes);
  // A reply with status 0 and the response.
  void Reply(std::int64_t id, plist::Value response);

 private:
  Identity identity_;
  ssl::SSLCtxPtr ctx_;
  std::thread accepting_;
  std::unique_ptr<net::ServerStream> conn_;
  std::string accept_error_;
};

// The client's handshake with the peer over a socket pair, and the peer's
// outcome (empty text on success).
struct Handshaken {
  Result<std::unique_ptr<net::TLSStream>> client = Fail("not run");
  std::string server_error;
};

Handshaken Shake(Peer& peer, const net::CertificateProvider& provider);

// A client connected over a socket pair to a peer the test drives as the
// daemon; the handshake is complete when the constructor returns. A peer
// whose side of the handshake fails (one that requires a certificate the
// client does not present) throws unless peer_may_fail.
struct ConnectedClient {
  Peer peer;
  std::unique_ptr<net::Client> client;

  explicit ConnectedClient(net::CertificateProvider provider = {},
                           net::ClientCertificateMode mode = net::ClientCertificateMode::kNone,
                           bool peer_may_fail = false);
};

// Sends the request name with its parameters (the "parameters" entry is
// present whenever the dictionary is, even empty), within the deadline as
// Client::SendMessage does.
[[nodiscard]] Result<void> SendRequest(net::Client& client, std::string_view name,
                                       const std::optional<plist::Dict>& parameters, const net::ReplyQueue& reply,
                                       queue::Deadline deadline = queue::Deadline::Never());

// The contents of a message as a dictionary; empty when they are not one.
inline const plist::Dict& ContentsOf(const net::Message& m) {
  static const plist::Dict empty;
  const plist::Dict* d = m.Contents.If<plist::Dict>();
  return d ? *d : empty;
}

// Waits, up to 5 s, until a select is parked on the queue.
template <typename T>
void AwaitTaker(const queue::Queue<T>& q) {
  for (int i = 0; i < 5000 && q.waiting_takers() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace kv::testing

#endif  // KV_TESTING_TLS_PEER_H_
