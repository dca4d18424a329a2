/*
 * Makes close-on-exec stream sockets for a filesystem path, as client or listener. Both first turn
 * the path into an address, so one that is too long fails before a descriptor exists. After that,
 * each failure closes the descriptor, and success passes it to the caller.
 */
#include "net/address/unix_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errno_text.h"

namespace kv::net {

const kv::Error ErrUnixPathTooLong = kv::Error::Sentinel("path too long for a Unix-domain socket");
const kv::Error ErrNobodyListens = kv::Error::Sentinel("connect: nobody listens there");

Result<sockaddr_un> UnixSocketAddress(std::string_view path) {
  // Zeroed first, so the copied path is already terminated.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Equality is refused too, to keep a byte for the terminating zero: with a 108-byte sun_path,
  // 107 characters fit.
  if (path.size() >= sizeof addr.sun_path) return Fail(ErrUnixPathTooLong);
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

Result<int> ConnectUnix(std::string_view path) {
  auto addr = UnixSocketAddress(path);
  if (!addr) return Fail(addr.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(ErrnoText("socket"));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) < 0) {
    // Saved before close, which may overwrite errno.
    const int e = errno;
    ::close(fd);
    if (e == ENOENT || e == ECONNREFUSED) return Fail(kv::Error::OfKind(ErrNobodyListens, ErrnoText("connect", e)));
    return Fail(ErrnoText("connect", e));
  }
  return fd;
}

Result<int> ListenUnix(std::string_view path, int backlog) {
  auto addr = UnixSocketAddress(path);
  if (!addr) return Fail(addr.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(ErrnoText("socket"));
  // A failed bind skips listen, and errno then belongs to the call that failed.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) < 0 || ::listen(fd, backlog) < 0) {
    const int e = errno;
    ::close(fd);
    return Fail(ErrnoText("listen", e));
  }
  return fd;
}

}  // namespace kv::net
