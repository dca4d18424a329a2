// Daemon: the reference daemon behind kvd-sim. It listens on a Unix-domain
// socket and/or a loopback TCP address (listen.h), speaks TLS with a
// certificate it makes at start or one it is given (identity.h), serves each
// connection on a thread of its own (server.h), and answers the frames of
// the wire protocol (session.h, request_handler.h) from a small vocabulary
// kept in memory for its run (vocabulary.h), plus a set of "sim." requests
// that make it misbehave on purpose for tests (sim_requests.h).
//
// Authentication (auth.h): "authenticator.methods", "authenticator.authenticate"
// and "authenticator.converse"; protected requests answer -500
// ("Authentication Required") until the connection has authenticated.
#ifndef KV_KVD_SIM_DAEMON_H_
#define KV_KVD_SIM_DAEMON_H_

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "kvd_sim/auth.h"
#include "kvd_sim/server.h"
#include "kvd_sim/vocabulary.h"
#include "net/tls/server_context.h"
#include "ssl/openssl_ptr.h"

namespace kv::kvdsim {

struct Options {
  // Unix-domain socket path; empty for none. A stale socket file left at the
  // path is replaced; any other file there is an error.
  std::string socket_path;
  // Loopback TCP address host:port (127.0.0.0/8, ::1 or localhost; port 0
  // picks a free one); empty for none.
  std::string tcp_address;
  // Whether the TLS handshake asks the client for a certificate.
  net::ClientCertificateMode client_certificate = net::ClientCertificateMode::kNone;
  // PEM files of the daemon's own certificate (chain) and key; both empty
  // for a fresh self-signed certificate made at start.
  std::string certificate_file;
  std::string key_file;
  // Without those: a PEM file that keeps the self-signed identity between
  // starts (identity.h: KeptIdentity); empty for a fresh one at each start.
  std::string identity_file;
  // Log each connection and request to standard error.
  bool verbose = false;
  // Authentication: protected requests, methods, PAM service (auth.h).
  AuthOptions auth;
  // How long a client's TLS handshake may stall (Server::Options).
  std::chrono::milliseconds handshake_time_limit = std::chrono::seconds(10);
};

// Start and the destructor are called from one thread; the accessors are
// safe from any thread.
class Daemon {
 public:
  [[nodiscard]] static Result<std::unique_ptr<Daemon>> Start(const Options& options);
  // Stops listening, closes every connection and removes the socket file.
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // The socket path, and the TCP address actually bound ("127.0.0.1:40123").
  const std::string& socket_path() const { return options_.socket_path; }
  const std::string& tcp_address() const { return tcp_bound_; }

  // Connections accepted so far.
  int connections() const { return server_->connections(); }

 private:
  explicit Daemon(Options options) : options_(std::move(options)) {}

  const Options options_;
  std::string tcp_bound_;
  ssl::SSLCtxPtr ctx_;
  ssl::X509StorePtr trust_;  // certificates the certificate method trusts; null for none
  Vocabulary vocabulary_;
  // Last: its connections end before what they use goes.
  std::unique_ptr<Server> server_;
};

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_DAEMON_H_
