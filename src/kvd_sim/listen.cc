/*
 * Opens the sockets kvd-sim accepts connections on and hands each back as a Listener, which owns
 * the descriptor and, for a Unix-domain socket, its file. ListenUnix clears a dead socket file out
 * of the way before binding. ListenTCP first puts the host to IsLoopbackHost and InClosedNetwork,
 * then records the address really bound. Failures come back as text in the Result, with the
 * descriptor already closed.
 */
#include "kvd_sim/listen.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <utility>

#include "base/errno_text.h"
#include "net/address/host_port.h"
#include "net/address/unix_socket.h"

namespace kv::kvdsim {
namespace {

constexpr int kBacklog = 16;

// The bound address of a TCP socket: "127.0.0.1:40123" or "[::1]:40123".
std::string BoundAddress(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  char text[INET6_ADDRSTRLEN] = "";
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a->sin_port));
  }
  // Any family but AF_INET is read as IPv6. The brackets keep the address's own colons apart from
  // the one before the port.
  auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
  ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(ntohs(a->sin6_port));
}

}  // namespace

Listener::Listener(int fd, std::string socket_file, std::string tcp_address)
    : fd_(fd), socket_file_(std::move(socket_file)), tcp_address_(std::move(tcp_address)) {}

// The source's destructor still runs, so it must be left with -1 and no path; otherwise it would
// close the descriptor and remove the file now in use by the new owner.
Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      socket_file_(std::exchange(other.socket_file_, {})),
      tcp_address_(std::move(other.tcp_address_)) {}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
  if (!socket_file_.empty()) ::unlink(socket_file_.c_str());
}

Result<Listener> ListenUnix(const std::string& path) {
  auto addr = net::UnixSocketAddress(path);
  if (!addr) return Fail("socket path too long: " + path);
  struct stat st;
  // lstat does not follow a symbolic link, so a link at the path is refused as "not a socket" even
  // when it points to one.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return Fail("not a socket, left alone: " + path);
    // A socket file nobody answers on is left over from an earlier run.
    if (auto probe = net::ConnectUnix(path)) {
      ::close(*probe);
      return Fail("socket in use: " + path);
    }
    ::unlink(path.c_str());
  }
  // Bound, made private and only then listening: not net::ListenUnix, which
  // does both at once.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(ErrnoText("socket"));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    // The text is made before close, which may change errno. No Listener exists yet, so the
    // descriptor is closed by hand.
    std::string e = ErrnoText("listen unix " + path);
    ::close(fd);
    return Fail(e);
  }
  Listener listener(fd, path, "");  // owns the socket file from here on
  ::chmod(path.c_str(), 0600);      // the user's own daemon
  // On failure the listener's destructor closes the descriptor and removes the file, after the
  // error text has been made.
  if (::listen(fd, kBacklog) != 0) return Fail(ErrnoText("listen unix " + path));
  return listener;
}

Result<Listener> ListenTCP(const std::string& address) {
  auto parts = net::SplitHostPort(address);
  if (!parts) return Fail(parts.error());
  // AI_NUMERICHOST below rules out name lookup, so the one name accepted is turned into its
  // address here.
  std::string host = parts->first == "localhost" ? "127.0.0.1" : parts->first;
  if (!IsLoopbackHost(host) && !InClosedNetwork()) {
    return Fail("listens on loopback addresses only, not " + address);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), parts->second.c_str(), &hints, &found);
  if (rc != 0) return Fail("listen tcp " + address + ": " + ::gai_strerror(rc));
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Lets a restarted daemon bind a port that still has old connections in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int bound = fd < 0 ? -1 : ::bind(fd, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);
  if (fd < 0 || bound != 0 || ::listen(fd, kBacklog) != 0) {
    std::string e = ErrnoText("listen tcp " + address);
    if (fd >= 0) ::close(fd);
    return Fail(e);
  }
  return Listener(fd, "", BoundAddress(fd));
}

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4;
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

bool InClosedNetwork() {
  struct if_nameindex* list = ::if_nameindex();
  // When the interfaces cannot be listed the network counts as open, which holds ListenTCP to
  // loopback.
  if (!list) return false;
  bool closed = true;
  // The array ends at an entry with index 0. One other name, such as eth0, is enough to make the
  // network open.
  for (struct if_nameindex* i = list; i->if_index != 0; ++i) {
    const std::string name = i->if_name;
    if (name != "lo" && !name.starts_with("veth")) closed = false;
  }
  ::if_freenameindex(list);
  return closed;
}

}  // namespace kv::kvdsim
