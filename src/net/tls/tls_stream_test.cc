/*
 * Checks the peer address lookup on real sockets, then a secured stream from handshake to close.
 * The stream test sends a large block from the client on a second thread while the main thread
 * reads it at the peer, then closes the client and looks at the result on both ends.
 */
#include "net/tls/tls_stream.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "net/wire/errors.h"
#include "testing/tls_peer.h"

namespace kv::net {
namespace {

using testing::Handshaken;
using testing::Peer;
using testing::Shake;

// The address a connected socket reached, over TCP only.
TEST(PeerSocketAddressTest, TheAddressAndPortReached) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port lets the kernel pick a free one, and getsockname below reads it back for the
  // connect and the final comparison.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof a;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // This completes without an accept, because the kernel queues the connection on the listening
  // socket.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto reached = PeerSocketAddress(client);
  ASSERT_TRUE(reached);
  ASSERT_EQ(reached->ss_family, AF_INET);
  const auto* in = reinterpret_cast<const sockaddr_in*>(&*reached);
  EXPECT_EQ(in->sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(in->sin_port, a.sin_port);
  ::close(client);
  ::close(listener);

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_FALSE(PeerSocketAddress(pair[0])) << "a Unix-domain socket has no such address";
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(TLSStreamTest, ReadWriteBothWaysAndClose) {
  Peer peer;
  Handshaken h = Shake(peer, {});
  ASSERT_TRUE(h.client);
  TLSStream& client = **h.client;
  // A TLS record carries at most 16384 bytes, so this takes at least 19 of them and the reader has
  // to collect it piece by piece. Writing on its own thread keeps a full socket buffer from
  // blocking the test.
  std::string big(300000, 'x');
  std::thread writer([&] {
    auto n = client.Write(big);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, big.size());
  });
  std::string got;
  while (got.size() < big.size()) {
    char buf[70000];
    auto n = peer.conn().Read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().message();
    got.append(buf, *n);
  }
  writer.join();
  EXPECT_EQ(got, big);

  ASSERT_TRUE(client.Close());
  char c;
  // The peer sees an orderly end, whereas a second close on the client's side is an error.
  auto r = peer.conn().Read(&c, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "EOF");
  auto again = client.Close();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "use of closed network connection");
  EXPECT_TRUE(again.error().Is(ErrClosedConnection));
  auto w = client.Write("x");
  EXPECT_FALSE(w);
}

}  // namespace
}  // namespace kv::net
