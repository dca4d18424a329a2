// Unix-domain stream sockets: the address of a path, listening on one and
// connecting to one.
#ifndef KV_NET_ADDRESS_UNIX_SOCKET_H_
#define KV_NET_ADDRESS_UNIX_SOCKET_H_

#include <sys/un.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace kv::net {

// "path too long for a Unix-domain socket": the path does not fit a
// sockaddr_un (with its terminating zero). Each caller words this failure
// its own way; compare with Is.
extern const kv::Error ErrUnixPathTooLong;
// Nobody listens at the path: no socket file there, or one that refuses
// ("connect: No such file or directory", "connect: Connection refused").
extern const kv::Error ErrNobodyListens;

// The address of the socket at path; fails with ErrUnixPathTooLong.
[[nodiscard]] Result<sockaddr_un> UnixSocketAddress(std::string_view path);

// A stream socket (close-on-exec) connected to the socket at path, owned
// by the caller. Fails with ErrUnixPathTooLong, ErrNobodyListens, "socket:
// <reason>" or "connect: <reason>".
[[nodiscard]] Result<int> ConnectUnix(std::string_view path);

// A stream socket (close-on-exec) bound to path and listening with the
// backlog, owned by the caller. Whatever is at path already is the
// caller's to clear first. Fails with ErrUnixPathTooLong, "socket:
// <reason>" or "listen: <reason>" (binding or listening).
[[nodiscard]] Result<int> ListenUnix(std::string_view path, int backlog);

}  // namespace kv::net

#endif  // KV_NET_ADDRESS_UNIX_SOCKET_H_
