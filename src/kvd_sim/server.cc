#include "kvd_sim/server.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>

#include "base/errno_text.h"

namespace kv::kvdsim {
namespace {

constexpr int kAcceptBackOffMs = 100;  // after accept runs out of descriptors

// Bounds each blocking read and write on the socket (0: none).
void SetSocketTimeout(int fd, std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Who is on the other end of an accepted socket, for the share of the
// connections one peer may hold: "uid N" on a Unix-domain socket, the
// address without its port on TCP; empty when it cannot be told.
std::string PeerOf(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "";
  char text[INET6_ADDRSTRLEN] = "";
  switch (a.ss_family) {
    case AF_UNIX: {
      ucred cred{};
      socklen_t n = sizeof cred;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &n) != 0) return "";
      return "uid " + std::to_string(cred.uid);
    }
    case AF_INET:
      return ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr, text, sizeof text) ? text : "";
    case AF_INET6:
      return ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr, text, sizeof text) ? text : "";
    default:
      return "";
  }
}

// How often the handshakes' deadlines are looked at: a tenth of the limit,
// within 10 ms and 1 s.
std::chrono::milliseconds WatchInterval(std::chrono::milliseconds limit) {
  return std::clamp(limit / 10, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
}

}  // namespace

Server::Server(std::vector<Listener> listeners, SSL_CTX* context, Options options, Serve serve)
    : listeners_(std::move(listeners)), context_(context), options_(std::move(options)), serve_(std::move(serve)) {}

Result<std::unique_ptr<Server>> Server::Start(std::vector<Listener> listeners, SSL_CTX* context, Options options,
                                              Serve serve) {
  std::unique_ptr<Server> s(new Server(std::move(listeners), context, std::move(options), std::move(serve)));
  if (::pipe2(s->stop_pipe_, O_CLOEXEC) != 0) return Fail(ErrnoText("pipe"));
  s->watchdog_ = std::thread([server = s.get()] { server->WatchHandshakes(); });
  for (const Listener& l : s->listeners_) {
    s->acceptors_.emplace_back([server = s.get(), fd = l.fd()] { server->AcceptLoop(fd); });
  }
  return s;
}

void Server::AcceptLoop(int listener) {
  for (;;) {
    pollfd p[2] = {{listener, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0 || stopping_.load()) return;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory: the listener stays ready, so wait a
      // little (or for the stop signal) before trying again.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        if (options_.verbose) options_.log(ErrnoText("accept") + ", backing off");
        pollfd stop{stop_pipe_[0], POLLIN, 0};
        (void)::poll(&stop, 1, kAcceptBackOffMs);
      }
      continue;
    }
    int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly on Unix sockets
    connections_++;
    if (std::string refusal = Admit(fd, PeerOf(fd)); !refusal.empty()) {
      if (options_.verbose) options_.log(refusal + ", refusing one");
      ::close(fd);
    }
  }
}

std::string Server::Admit(int fd, std::string peer) {
  MutexLock lock(connections_mu_);
  // Finished connections are joined and forgotten.
  for (auto it = open_.begin(); it != open_.end();) {
    if (it->finished.load()) {
      it->thread.join();
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
  if (open_.size() >= kMaxConnections) return "too many connections";
  const auto of_peer = std::count_if(open_.begin(), open_.end(), [&](const Connection& o) { return o.peer == peer; });
  if (static_cast<std::size_t>(of_peer) >= options_.connections_per_peer) {
    return "too many connections of " + (peer.empty() ? std::string("one peer") : peer);
  }
  Connection& c = open_.emplace_back(fd, std::move(peer), std::chrono::steady_clock::now() + options_.handshake_time_limit);
  c.thread = std::thread([this, &c] { ServeConnection(&c); });
  return "";
}

void Server::ServeConnection(Connection* c) {
  int fd;
  {
    MutexLock lock(c->mu);
    fd = c->fd;
  }
  // The TLS stream gets its own descriptor; the connection record keeps the
  // first so that stopping can shut the socket down at any moment.
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own >= 0) {
    // A client that stalls in the handshake is given up on: no read waits
    // beyond the limit, and the watchdog shuts the socket down once the
    // whole handshake has taken that long.
    SetSocketTimeout(own, options_.handshake_time_limit);
    auto conn = net::ServerStream::Accept(own, context_);
    {
      MutexLock lock(c->mu);
      c->handshaking = false;
    }
    if (conn) SetSocketTimeout(own, options_.socket_wait_limit);
    if (!conn) {
      if (options_.verbose) options_.log("handshake failed: " + conn.error().message());
    } else {
      if (options_.verbose) options_.log("connected, " + (*conn)->version());
      // The connection is read and written on this thread, its reads
      // waiting in the socket itself; stopping shuts the socket down, which
      // ends a blocked read.
      if (options_.blocking) {
        if (auto blocking = (*conn)->SetBlocking(); !blocking && options_.verbose) {
          options_.log("staying non-blocking: " + blocking.error().message());
        }
      }
      serve_(**conn, stop_pipe_[0], c->peer);
    }
  }
  {
    MutexLock lock(c->mu);
    ::close(c->fd);
    c->fd = -1;
  }
  c->finished = true;
}

void Server::WatchHandshakes() {
  const auto interval = WatchInterval(options_.handshake_time_limit);
  for (;;) {
    pollfd stop{stop_pipe_[0], POLLIN, 0};
    if (::poll(&stop, 1, static_cast<int>(interval.count())) > 0 || stopping_.load()) return;
    const auto now = std::chrono::steady_clock::now();
    int late = 0;
    {
      MutexLock lock(connections_mu_);
      for (Connection& c : open_) {
        MutexLock cl(c.mu);
        if (c.handshaking && c.fd >= 0 && now >= c.deadline) {
          ::shutdown(c.fd, SHUT_RDWR);
          c.handshaking = false;
          late++;
        }
      }
    }
    if (late > 0 && options_.verbose) options_.log(std::to_string(late) + " handshake(s) past the time limit, closed");
  }
}

Server::~Server() {
  stopping_ = true;
  if (stop_pipe_[1] >= 0) (void)!::write(stop_pipe_[1], "x", 1);
  if (watchdog_.joinable()) watchdog_.join();
  for (std::thread& t : acceptors_) t.join();
  listeners_.clear();  // closes them and removes the socket file
  {
    MutexLock lock(connections_mu_);
    for (Connection& c : open_) {
      MutexLock cl(c.mu);
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    }
  }
  for (Connection& c : open_) c.thread.join();
  for (int fd : stop_pipe_) {
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace kv::kvdsim
