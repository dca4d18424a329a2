// Daemon: the reference daemon behind kvd-sim. It listens on a Unix-domain
// socket and/or a loopback TCP address, speaks TLS with a certificate it
// makes at start (or one it is given), and answers the frames of the wire
// protocol from a small vocabulary kept in memory for its run, plus a set of
// "sim." requests that make it misbehave on purpose for tests.
//
// Vocabulary:
//   build.version                     -> "5.10"
//   build.revision                    -> 1042
//   scheduler.enabled                 -> the scheduler switch (false at start)
//   scheduler.setenabled {enabled}    sets the switch (a boolean)
//   store.set {key, value}            keeps any value under a text key
//   store.get {key}                   -> the value kept under the key
//   store.keys                        -> the keys kept, in order
// Statuses: -401 for contents that are not a request, -402 for an unknown
// object (the part before the first dot), -403 for an unknown element of a
// known object, -404 for a missing parameter, -405 for a parameter of the
// wrong kind or an unknown store key.
//
// Test requests (each answered with status 0 unless it says otherwise):
//   sim.reply {status, response, detail, omit-status}
//                  replies with exactly these entries (status 0 by default;
//                  no status at all with omit-status true)
//   sim.contents {contents}  replies with these contents, of any kind
//   sim.delay {milliseconds} replies after the delay (at most a minute; a
//                  negative delay is none)
//   sim.withhold   never replies
//   sim.duplicate  replies "original", and sends a second reply with the same
//                  ID ("duplicate") just before the reply to the next request
//   sim.stray      replies "stray", and sends a reply to an ID that was never
//                  used just before the reply to the next request
//   sim.garble     replies with a frame whose body is not a property list
//   sim.close      closes the connection without replying
//   sim.observe {variable}   sends the client an "observer.observe" request
//                  for the variable, then replies
//   sim.request {contents}   sends the client a request message with these
//                  contents, then replies
//   sim.peer       -> {"certificate": whether the client presented one,
//                  "subject": its subject, "tls": the protocol version}
//   sim.id         -> the ID of the request message
//   sim.answers    -> the answers of this connection's scripted
//                  conversations, one list per round
//
// Authentication (auth.h): "authenticator.methods", "authenticator.authenticate"
// and "authenticator.converse"; protected requests answer -500
// ("Authentication Required") until the connection has authenticated.
#ifndef KV_KVD_SIM_DAEMON_H_
#define KV_KVD_SIM_DAEMON_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "kvd_sim/auth.h"
#include "net/kv/message.h"
#include "net/tls_server/server_context.h"
#include "net/tls_server/server_stream.h"
#include "plist/value.h"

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
  // Log each connection and request to standard error.
  bool verbose = false;
  // Authentication: protected requests, methods, PAM service (auth.h).
  AuthOptions auth;
};

// The in-memory state of a run, shared by all connections.
class Vocabulary {
 public:
  // Answers one request (the contents of a request message) with the
  // contents of its reply.
  plist::Value Answer(const plist::Value& contents);

 private:
  std::mutex mu_;
  bool scheduler_enabled_ = false;
  std::map<std::string, plist::Value> store_;
};

class Daemon {
 public:
  static Result<std::unique_ptr<Daemon>> Start(const Options& options);
  // Stops listening, closes every connection and removes the socket file.
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // The socket path, and the TCP address actually bound ("127.0.0.1:40123").
  const std::string& socket_path() const { return options_.socket_path; }
  const std::string& tcp_address() const { return tcp_bound_; }

  // Connections accepted so far.
  int connections() const { return connections_.load(); }

 private:
  explicit Daemon(Options options) : options_(std::move(options)) {}
  Result<void> Listen();
  struct Connection {
    std::mutex mu;
    int fd = -1;  // the socket while it is open, else -1
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  void AcceptLoop(int listener);
  void Serve(Connection* c);
  void Log(const std::string& line);

  Options options_;
  std::string tcp_bound_;
  bool owns_socket_file_ = false;
  SSL_CTX* ctx_ = nullptr;
  X509_STORE* trust_ = nullptr;  // certificates the certificate method trusts
  Vocabulary vocabulary_;
  std::vector<int> listeners_;
  std::vector<std::thread> acceptors_;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::mutex connections_mu_;
  std::list<Connection> open_;
};

// Whether a listening host is loopback: 127.0.0.0/8, ::1 or localhost.
bool IsLoopbackHost(const std::string& host);

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_DAEMON_H_
