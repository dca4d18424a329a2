// Dialing the daemon: connecting a Unix-domain or TCP socket, securing it
// with TLS (tls_client.h), checking the daemon it reached, and starting a
// Client over it. Each function runs on the caller's thread until the
// handshake is done; connecting by TCP and the handshake each end within
// their limit (DialTimeouts). The provider and the check are used only
// during the call.
#ifndef KV_NET_CLIENT_DIAL_H_
#define KV_NET_CLIENT_DIAL_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "net/client/client.h"
#include "net/tls/tls_client.h"

namespace kv::net {

// The daemon's socket when no address is given.
inline constexpr const char* kDefaultSocket = "/var/tmp/kelvane/kvd";

// How long a dial waits for the daemon: for a TCP connection to be made
// (every address of the host in all; past it, "connect: no connection
// within <limit>"), and for the TLS handshake (tls_client.h).
struct DialTimeouts {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds handshake{5000};
};

// The limits of the dials that start after the call, on any thread; the
// default ones until then. Tests shorten them.
void SetDialTimeouts(DialTimeouts timeouts);
DialTimeouts CurrentDialTimeouts();

// Judges the daemon once the handshake is done (by its key, say), on the
// dialling thread, before the client exists: nothing but the handshake has
// crossed the connection yet. An error closes the connection and is what
// the dial returns, as it is.
using PeerCheck = std::function<Result<void>(const TLSStream& conn)>;

// Secures a connected stream socket with TLS (taking ownership of fd),
// performs the handshake at once, runs the check (when there is one), and
// starts the client's tasks, which read daemon requests with `notices`
// (client.h).
[[nodiscard]] Result<std::unique_ptr<Client>> NewClient(int fd, const CertificateProvider& provider,
                                                       const PeerCheck& check = {}, NoticeReader notices = {});

// Connects a Unix-domain stream socket to the path, then NewClient.
[[nodiscard]] Result<std::unique_ptr<Client>> DialUnix(const std::string& path, const CertificateProvider& provider,
                                                      const PeerCheck& check = {}, NoticeReader notices = {});

// Connects by TCP to host:port (IPv6 literals in square brackets; every
// address of a host name is tried in turn), then NewClient.
[[nodiscard]] Result<std::unique_ptr<Client>> DialTCP(const std::string& address, const CertificateProvider& provider,
                                                     const PeerCheck& check = {}, NoticeReader notices = {});

// Chooses the transport by the address: empty, the default socket; a
// leading "/", a Unix-domain socket at that path; anything else, TCP.
[[nodiscard]] Result<std::unique_ptr<Client>> Dial(const std::string& address, const CertificateProvider& provider,
                                                  const PeerCheck& check = {}, NoticeReader notices = {});

}  // namespace kv::net

#endif  // KV_NET_CLIENT_DIAL_H_
