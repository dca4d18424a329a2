// Daemon: the reference daemon behind kvd-sim. It listens on a Unix-domain
// socket and/or a loopback TCP address (listen.h), speaks TLS with a
// certificate it makes at start or one it is given (identity.h), serves each
// connection on a thread of its own (server.h), and answers the frames of
// the wire protocol (session.h, request_handler.h) from a small vocabulary
// kept in memory for its run (vocabulary.h), plus a set of "sim." requests
// that make it misbehave on purpose for tests (sim_requests.h).
//
// Authentication (session_auth.h): "authenticator.methods", "authenticator.authenticate"
// and "authenticator.converse"; protected requests answer -500
// ("Authentication Required") until the connection has authenticated.
#ifndef KV_KVD_SIM_DAEMON_H_
#define KV_KVD_SIM_DAEMON_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "kvd_sim/auth.h"
#include "kvd_sim/decode_budget.h"
#include "kvd_sim/pam_service.h"
#include "kvd_sim/failure_delays.h"
#include "kvd_sim/server.h"
#include "kvd_sim/session.h"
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
  // The folders of the system's PAM services, in which the PAM method's
  // service must have its file unless auth.pam_dir is given
  // (CheckPamService).
  std::vector<std::string> system_pam_dirs = SystemPamDirs();
  // How long a client's TLS handshake may take (Server::Options).
  std::chrono::milliseconds handshake_time_limit = std::chrono::seconds(10);
  // How many connections one peer may hold open at once (Server::Options).
  std::size_t connections_per_peer = 16;
  // The idle limit of a connection that has not authenticated, and the time
  // limit on writing one frame to a client (SessionLimits).
  SessionLimits session_limits;
  // What the requests of all connections may take at once once decoded
  // (DecodeBudget, session.h).
  std::uint64_t decode_budget_bytes = std::uint64_t{1} << 30;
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
  // What is left of the decoding budget (Options::decode_budget_bytes).
  std::uint64_t decode_budget_left() const { return budget_.left(); }

 private:
  explicit Daemon(Options options)
      : options_(std::move(options)), budget_(options_.decode_budget_bytes), failure_delays_(options_.auth.failure_delay) {}

  const Options options_;
  std::string tcp_bound_;
  ssl::SSLCtxPtr ctx_;
  ssl::X509StorePtr trust_;  // certificates the certificate method trusts; null for none
  Vocabulary vocabulary_;
  DecodeBudget budget_;
  FailureDelays failure_delays_;
  // Last: its connections end before what they use goes.
  std::unique_ptr<Server> server_;
};

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_DAEMON_H_
