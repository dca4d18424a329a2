/*
 * Starts the daemon in steps, each of which can fail with an error before any client is served:
 * check the options, open the listeners, load or make the identity, build the TLS context, load
 * the trust store. The server comes last and takes over the listeners. It then runs the handler
 * given here for each connection, which joins a Session, reading the frames, to a RequestHandler,
 * answering them from state that all connections share in the Daemon.
 */
#include "kvd_sim/daemon.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/mutex.h"
#include "kvd_sim/identity.h"
#include "kvd_sim/listen.h"
#include "kvd_sim/request_handler.h"
#include "kvd_sim/session.h"
#include "kvd_sim/trust.h"

namespace kv::kvdsim {
namespace {

// One line at a time on standard error, from any connection's thread.
void Log(const std::string& line) {
  // One lock for the whole process, so several daemons in one test share it too.
  static Mutex mu;
  MutexLock lock(mu);
  std::fprintf(stderr, "kvd-sim: %s\n", line.c_str());
}

// The longest a blocking socket call of a connection waits at a time, so
// that the session's limits are kept: the shorter of the two, at most 1 s.
std::chrono::milliseconds SocketWaitLimit(const SessionLimits& limits) {
  // With an idle limit of 300 ms and a write limit of 10 s this gives 300 ms; with both above a
  // second, 1 s.
  return std::min({limits.idle, limits.write, std::chrono::milliseconds(1000)});
}

}  // namespace

Result<std::unique_ptr<Daemon>> Daemon::Start(const Options& options) {
  if (options.socket_path.empty() && options.tcp_address.empty()) {
    return Fail("nothing to listen on: give a socket path or a loopback TCP address");
  }
  // True when just one of the two is given; both empty is fine and leads to another identity
  // below.
  if (options.certificate_file.empty() != options.key_file.empty()) {
    return Fail("a certificate file and a key file go together");
  }
  // A PAM conversation writes from a thread of its own while the
  // connection's thread reads: such connections stay non-blocking.
  const std::vector<std::string>& methods = options.auth.methods;
  const bool converses = std::find(methods.begin(), methods.end(), "PAM") != methods.end();
  // Checked before anything listens, so a bad service leaves no socket file behind. A script
  // replaces the PAM stack and needs no service.
  if (converses && !options.auth.script) {
    if (auto usable = CheckPamService(options.auth.pam_service, options.auth.pam_dir, options.system_pam_dirs);
        !usable) {
      return Fail(usable.error());
    }
  }
  std::unique_ptr<Daemon> d(new Daemon(options));
  // Connections wait in the listen queue until the server starts.
  std::vector<Listener> listeners;
  if (!options.socket_path.empty()) {
    auto l = ListenUnix(options.socket_path);
    if (!l) return Fail(l.error());
    listeners.push_back(std::move(*l));
  }
  if (!options.tcp_address.empty()) {
    auto l = ListenTCP(options.tcp_address);
    if (!l) return Fail(l.error());
    // With port 0 the real port is known only now, and must be read before the listener is moved
    // away.
    d->tcp_bound_ = l->tcp_address();
    listeners.push_back(std::move(*l));
  }
  auto identity = !options.certificate_file.empty() ? LoadIdentity(options.certificate_file, options.key_file)
                  : !options.identity_file.empty()   ? KeptIdentity(options.identity_file)
                                                     : MakeIdentity();
  if (!identity) return Fail(identity.error());
  std::vector<X509*> chain;
  for (auto& c : identity->chain) chain.push_back(c.get());
  auto ctx = net::NewServerContext(identity->certificate.get(), chain, identity->key.get(), options.client_certificate);
  if (!ctx) return Fail(ctx.error());
  d->ctx_ = std::move(*ctx);
  if (!options.auth.trust_file.empty()) {
    auto trust = LoadTrustStore(options.auth.trust_file);
    if (!trust) return Fail(trust.error());
    d->trust_ = std::move(*trust);
  }
  // The handler outlives this function, so it holds the Daemon's address, which stays the same
  // when the unique_ptr is returned.
  Daemon* daemon = d.get();
  // Clients may already be queued and are served as soon as this runs, so the context and trust
  // store must be in place before it.
  auto server = Server::Start(std::move(listeners), d->ctx_.get(),
                              Server::Options{.blocking = !converses,
                                              .verbose = options.verbose,
                                              .log = Log,
                                              .handshake_time_limit = options.handshake_time_limit,
                                              .connections_per_peer = options.connections_per_peer,
                                              .socket_wait_limit = SocketWaitLimit(options.session_limits)},
                              [daemon](net::TLSStream& conn, int stop_fd, const std::string& peer) {
                                Session session(conn, daemon->budget_, daemon->options_.session_limits, Log, daemon->options_.verbose);
                                // Declared after the session it refers to, so it is destroyed
                                // first. The failure callback copies `peer`, and the delays live
                                // in the Daemon, so they outlast the connection.
                                RequestHandler handler(session, daemon->vocabulary_, daemon->options_.auth,
                                                       daemon->trust_.get(), stop_fd,
                                                       [daemon, peer] { return daemon->failure_delays_.Failed(peer); });
                                session.Run(handler);
                              });
  if (!server) return Fail(server.error());
  d->server_ = std::move(*server);
  return d;
}

Daemon::~Daemon() = default;

}  // namespace kv::kvdsim
