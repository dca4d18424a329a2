#include "net/client/dial.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/errno_text.h"
#include "net/address/host_port.h"
#include "net/address/unix_socket.h"

namespace kv::net {

Result<std::unique_ptr<Client>> NewClient(int fd, const CertificateProvider& provider, const PeerCheck& check,
                                          NoticeReader notices) {
  auto conn = Handshake(fd, provider);
  if (!conn) return Fail(conn.error());
  if (check) {
    // The stream goes with the failure: its socket closes unused.
    if (auto judged = check(**conn); !judged) return Fail(judged.error());
  }
  std::unique_ptr<Client> client(new Client(std::move(*conn), std::move(notices)));
  client->Start();
  return client;
}

Result<std::unique_ptr<Client>> DialUnix(const std::string& path, const CertificateProvider& provider,
                                         const PeerCheck& check, NoticeReader notices) {
  auto fd = ConnectUnix(path);
  if (!fd) return Fail("dial unix " + path + ": " + fd.error().message());
  return NewClient(*fd, provider, check, std::move(notices));
}

Result<std::unique_ptr<Client>> DialTCP(const std::string& address, const CertificateProvider& provider,
                                        const PeerCheck& check, NoticeReader notices) {
  const std::string what = "dial tcp " + address + ": ";
  auto parts = SplitHostPort(address);
  if (!parts) return Fail(what + parts.error().message());
  const auto& [host, port] = *parts;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) return Fail(what + "lookup " + host + ": " + ::gai_strerror(rc));

  std::string last = "no address";
  int fd = -1;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = ErrnoText("socket");
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      // Frames are small and answered at once: send them without delay.
      int one = 1;
      (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      break;
    }
    last = ErrnoText("connect");
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd < 0) return Fail(what + last);
  return NewClient(fd, provider, check, std::move(notices));
}

Result<std::unique_ptr<Client>> Dial(const std::string& address, const CertificateProvider& provider,
                                     const PeerCheck& check, NoticeReader notices) {
  if (address.empty()) return DialUnix(kDefaultSocket, provider, check, std::move(notices));
  if (address.starts_with("/")) return DialUnix(address, provider, check, std::move(notices));
  return DialTCP(address, provider, check, std::move(notices));
}

}  // namespace kv::net
