// Server: accepts connections on listening sockets, gives each a thread of
// its own and a TLS handshake, and hands the connection to a function that
// serves it. It knows nothing of what is said on a connection.
//
// At most 64 connections are open at once, and at most 16 of one peer (a
// Unix-domain client's user, a TCP client's address); more are closed at
// once. A client whose TLS handshake has not ended 10 seconds after it was
// accepted is closed. Finished connections are joined and forgotten as new
// ones arrive.
#ifndef KV_KVD_SIM_SERVER_H_
#define KV_KVD_SIM_SERVER_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "kvd_sim/listen.h"
#include "net/tls/server_stream.h"

namespace kv::kvdsim {

// Start and the destructor are called from one thread; connections() is
// safe from any thread. The accepting threads and each connection's thread
// are the server's own, and end before the destructor returns.
class Server {
 public:
  // Serves one connection, on its own thread, until it is to close. The
  // stop descriptor becomes readable when the server stops (the connection
  // is shut down as well, which ends a blocked read).
  // `peer` is who connected: "uid N" on a Unix-domain socket, the address
  // over TCP.
  using Serve = std::function<void(net::TLSStream& conn, int stop_fd, const std::string& peer)>;
  using LogLine = std::function<void(const std::string&)>;

  struct Options {
    // Whether connections are switched to blocking after the handshake: a
    // connection written from a second thread while its own reads stays
    // non-blocking.
    bool blocking = true;
    // Log each connection's events with `log`.
    bool verbose = false;
    LogLine log;
    // How long the whole TLS handshake may take.
    std::chrono::milliseconds handshake_time_limit = std::chrono::seconds(10);
    // How many connections one peer may hold open at once.
    std::size_t connections_per_peer = 16;
    // After the handshake, the longest a blocking read or write waits in the
    // socket at a time, so that the deadlines of the connection's reader and
    // writers are kept (0: no bound).
    std::chrono::milliseconds socket_wait_limit{0};
  };

  // The connections open at once, of every peer.
  static constexpr std::size_t kMaxConnections = 64;

  // Accepts on the listeners from now on, with the server context, which is
  // borrowed and must outlive the server; so must whatever `serve` uses.
  [[nodiscard]] static Result<std::unique_ptr<Server>> Start(std::vector<Listener> listeners, SSL_CTX* context,
                                                             Options options, Serve serve);
  // Stops accepting, shuts every connection down, waits for their threads
  // and closes the listeners.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Connections accepted so far.
  int connections() const { return connections_.load(); }

 private:
  // Kept in open_, under connections_mu_.
  struct Connection {
    Connection(int socket, std::string who, std::chrono::steady_clock::time_point handshake_deadline)
        : peer(std::move(who)), fd(socket), deadline(handshake_deadline) {}
    const std::string peer;  // PeerOf the socket
    Mutex mu;
    int fd KV_GUARDED_BY(mu);  // the socket while it is open, else -1
    bool handshaking KV_GUARDED_BY(mu) = true;
    const std::chrono::steady_clock::time_point deadline;  // the handshake's
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  Server(std::vector<Listener> listeners, SSL_CTX* context, Options options, Serve serve);
  void AcceptLoop(int listener) KV_EXCLUDES(connections_mu_);
  // Starts serving the accepted socket of the peer; empty, or why it is
  // refused (the caller then closes it).
  std::string Admit(int fd, std::string peer) KV_EXCLUDES(connections_mu_);
  void ServeConnection(Connection* c);
  // Shuts down the sockets whose handshake is past its deadline, until the
  // server stops.
  void WatchHandshakes() KV_EXCLUDES(connections_mu_);

  std::vector<Listener> listeners_;
  SSL_CTX* const context_;
  const Options options_;
  const Serve serve_;
  std::vector<std::thread> acceptors_;
  std::thread watchdog_;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  Mutex connections_mu_;
  std::list<Connection> open_ KV_GUARDED_BY(connections_mu_);
};

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_SERVER_H_
