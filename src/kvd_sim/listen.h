// Listening sockets of kvd-sim: a Unix-domain socket (replacing a stale
// socket file left by an earlier run) and a loopback TCP address.
#ifndef KV_KVD_SIM_LISTEN_H_
#define KV_KVD_SIM_LISTEN_H_

#include <string>

#include "base/error.h"

namespace kv::kvdsim {

// A listening socket; closing it (at destruction) also removes the socket
// file it made. Not safe for concurrent use; moved, it leaves an empty one.
class Listener {
 public:
  Listener(int fd, std::string socket_file, std::string tcp_address);
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&&) = delete;
  Listener(const Listener&) = delete;
  ~Listener();

  int fd() const { return fd_; }
  // The TCP address actually bound ("127.0.0.1:40123", "[::1]:40123");
  // empty for a Unix-domain socket.
  const std::string& tcp_address() const { return tcp_address_; }

 private:
  int fd_;
  std::string socket_file_;  // removed at close; empty for none
  std::string tcp_address_;
};

// Listens on the Unix-domain socket at path, readable and writable by the
// user only. A socket file nobody answers on is replaced; a live socket or
// any other file at the path is an error.
[[nodiscard]] Result<Listener> ListenUnix(const std::string& path);

// Listens on host:port, where the host is loopback (IsLoopbackHost), or any
// address when the process is in a closed network (InClosedNetwork); port 0
// picks a free one.
[[nodiscard]] Result<Listener> ListenTCP(const std::string& address);

// Whether a listening host is loopback: 127.0.0.0/8, ::1 or localhost.
bool IsLoopbackHost(const std::string& host);

// Whether this process's network namespace is a closed test network: it
// holds lo and veth links only (the discovery test bed), so no address of
// it is reachable from outside the machine.
bool InClosedNetwork();

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_LISTEN_H_
