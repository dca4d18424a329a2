// Test support: a scriptable daemon that misbehaves on purpose (the hostile
// frames it may send: hostile_frames.h). It listens on a Unix-domain socket, secures each
// connection with TLS, and runs a script against it on a thread of its own.
//
// Threads: a HostileSession belongs to its connection's thread. A
// HostilePeer is made, asked its path and destroyed on the test's thread;
// its accepting and session threads are its own and end before the
// destructor returns, so whatever the script uses must outlive the peer.
#ifndef KV_TESTING_HOSTILE_PEER_H_
#define KV_TESTING_HOSTILE_PEER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "base/error.h"
#include "base/mutex.h"
#include "net/wire/message.h"
#include "net/tls/server_context.h"
#include "net/tls/server_stream.h"
#include "ssl/openssl_ptr.h"

namespace kv::testing {

// One connection, as a script sees it. Writes report failure (the client
// went away) instead of throwing, so that endless scripts end with it.
class HostileSession {
 public:
  HostileSession(std::unique_ptr<net::ServerStream> conn, int fd, const std::atomic<bool>* stopping)
      : conn_(std::move(conn)), fd_(fd), stopping_(stopping) {}

  net::ServerStream& conn() { return *conn_; }
  // The socket, for closing it under TLS's feet.
  int fd() const { return fd_; }
  // Reads one frame, up to kMaxFrameBytes, its values decoded without a
  // fixed ceiling.
  [[nodiscard]] Result<net::Message> Read();
  // Reads exactly n bytes.
  bool ReadRaw(std::size_t n);
  bool Write(std::string_view bytes);
  bool Write(const net::Message& m);
  // A reply with status 0 and the response.
  bool Reply(std::int64_t id, plist::Value response);
  // Sends the TLS closing alert and shuts the socket down.
  void Close() { (void)conn_->Close(); }
  // True once the peer is being stopped.
  bool stopping() const { return stopping_->load(); }
  // Waits until the peer is stopped, reading nothing.
  void Idle();

 private:
  std::unique_ptr<net::ServerStream> conn_;
  int fd_;
  const std::atomic<bool>* stopping_;
};

class HostilePeer {
 public:
  using Script = std::function<void(HostileSession&)>;

  // Listens at path and serves every connection with the script. With
  // mode kRequire the handshake asks for a client certificate and refuses a
  // client that has none.
  HostilePeer(std::string path, Script script, net::ClientCertificateMode mode = net::ClientCertificateMode::kNone);
  // Stops listening, shuts every connection down and waits for the scripts.
  ~HostilePeer();
  HostilePeer(const HostilePeer&) = delete;
  HostilePeer& operator=(const HostilePeer&) = delete;

  const std::string& path() const { return path_; }

 private:
  void AcceptLoop() KV_EXCLUDES(mu_);

  std::string path_;
  Script script_;
  ssl::SSLCtxPtr ctx_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  Mutex mu_;
  std::vector<int> fds_ KV_GUARDED_BY(mu_);
  std::vector<std::thread> sessions_ KV_GUARDED_BY(mu_);
};

}  // namespace kv::testing

#endif  // KV_TESTING_HOSTILE_PEER_H_
