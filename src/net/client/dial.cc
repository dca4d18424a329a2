/*
 * Turns an address into a running Client. Dial picks the transport, DialUnix or DialTCP produces a
 * connected descriptor, and NewClient takes it through the TLS handshake, the optional peer check
 * and the start of the client's tasks, in that order. Failures before NewClient carry a "dial
 * unix" or "dial tcp" prefix with the address, while those of the handshake and the check come
 * back without one. The time limits are process-wide and are read while a dial runs.
 */
#include "net/client/dial.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/errno_text.h"
#include "base/limit_text.h"
#include "net/address/host_port.h"
#include "net/address/unix_socket.h"

namespace kv::net {
namespace {

// Held as millisecond counts in atomics, so that one thread can set a limit while another dials.
// Both start from the member defaults of DialTimeouts, 5000 each.
std::atomic<std::int64_t> connect_ms{DialTimeouts{}.connect.count()};
std::atomic<std::int64_t> handshake_ms{DialTimeouts{}.handshake.count()};

// Connects the socket to the address by the deadline; "connect: <reason>"
// otherwise. The socket blocks again afterwards.
Result<void> ConnectBy(int fd, const sockaddr* address, socklen_t length,
                       std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds limit) {
  // A blocking connect would wait for as long as the kernel keeps trying, so the socket is made
  // non-blocking for the attempt and the wait is done by poll. The saved flags go back on once the
  // connection stands.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return Fail(ErrnoText("connect"));
  if (::connect(fd, address, length) != 0) {
    if (errno != EINPROGRESS) return Fail(ErrnoText("connect"));
    for (;;) {
      // Rounded up, so that a remaining 0.4 ms counts as 1 and the wait does not end before the
      // deadline; plain truncation would give 0 and fail early.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return Fail("connect: no connection within " + LimitText(limit));
      pollfd p{fd, POLLOUT, 0};
      // The cap keeps the count within an int, whatever the limit: with 90,000 ms left, poll waits
      // up to 60,000, finds nothing, and the next round asks for the rest. A signal (EINTR) also
      // just starts another round, with the time left worked out afresh.
      const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 60'000)));
      if (n < 0 && errno != EINTR) return Fail(ErrnoText("connect"));
      if (n > 0) break;
    }
    // A writable socket only means that the attempt has ended, not that it succeeded. SO_ERROR
    // holds the outcome: 0 for a connection, otherwise the errno value of the refusal.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return Fail(ErrnoText("connect"));
    if (error != 0) return Fail(ErrnoText("connect", error));
  }
  if (::fcntl(fd, F_SETFL, flags) < 0) return Fail(ErrnoText("connect"));
  return {};
}

}  // namespace

void SetDialTimeouts(DialTimeouts timeouts) {
  connect_ms = timeouts.connect.count();
  handshake_ms = timeouts.handshake.count();
}

DialTimeouts CurrentDialTimeouts() {
  return DialTimeouts{std::chrono::milliseconds(connect_ms.load()), std::chrono::milliseconds(handshake_ms.load())};
}

Result<std::unique_ptr<Client>> NewClient(int fd, const CertificateProvider& provider, const PeerCheck& check,
                                          NoticeReader notices) {
  auto conn = Handshake(fd, provider, CurrentDialTimeouts().handshake);
  if (!conn) return Fail(conn.error());
  if (check) {
    // The stream goes with the failure: its socket closes unused.
    if (auto judged = check(**conn); !judged) return Fail(judged.error());
  }
  std::unique_ptr<Client> client(new Client(std::move(*conn), std::move(notices)));
  // Started last, when the check has passed and the unique_ptr already owns the client.
  client->Start();
  return client;
}

Result<std::unique_ptr<Client>> DialUnix(const std::string& path, const CertificateProvider& provider,
                                         const PeerCheck& check, NoticeReader notices) {
  auto fd = ConnectUnix(path);
  if (!fd) return Fail(Wrap("dial unix " + path + ": ", fd.error()));
  return NewClient(*fd, provider, check, std::move(notices));
}

Result<std::unique_ptr<Client>> DialTCP(const std::string& address, const CertificateProvider& provider,
                                        const PeerCheck& check, NoticeReader notices) {
  const std::string what = "dial tcp " + address + ": ";
  auto parts = SplitHostPort(address);
  if (!parts) return Fail(Wrap(what, parts.error()));
  const auto& [host, port] = *parts;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // An empty host is passed as null, for which getaddrinfo gives the loopback addresses, since
  // AI_PASSIVE is not set.
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) return Fail(what + "lookup " + host + ": " + ::gai_strerror(rc));

  const std::chrono::milliseconds limit = CurrentDialTimeouts().connect;
  // The clock starts after the lookup and is shared by all addresses: with a limit of 5000 ms, a
  // first address that uses up 3000 leaves 2000 for the rest.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string last = "no address";
  int fd = -1;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    // One address without a usable socket does not end the dial. Only the failure of the last
    // address tried is kept for the error.
    if (fd < 0) {
      last = ErrnoText("socket");
      continue;
    }
    auto connected = ConnectBy(fd, a->ai_addr, a->ai_addrlen, deadline, limit);
    if (connected) {
      // Frames are small and answered at once: send them without delay.
      int one = 1;
      (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      break;
    }
    last = connected.error().message();
    ::close(fd);
    // Marks the closed descriptor as gone; after the last address has failed, the test below the
    // loop relies on it to report the error instead of handing on a closed descriptor.
    fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd < 0) return Fail(what + last);
  return NewClient(fd, provider, check, std::move(notices));
}

Result<std::unique_ptr<Client>> Dial(const std::string& address, const CertificateProvider& provider,
                                     const PeerCheck& check, NoticeReader notices) {
  if (address.empty()) return DialUnix(kDefaultSocket, provider, check, std::move(notices));
  // Only an absolute path counts as a socket path: a relative one such as run/kvd is taken for a
  // TCP address.
  if (address.starts_with("/")) return DialUnix(address, provider, check, std::move(notices));
  return DialTCP(address, provider, check, std::move(notices));
}

}  // namespace kv::net
