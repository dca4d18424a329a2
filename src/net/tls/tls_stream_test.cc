#include "net/tls/tls_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "net/wire/errors.h"
#include "testing/tls_peer.h"

namespace kv::net {
namespace {

using testing::Handshaken;
using testing::Peer;
using testing::Shake;

TEST(TLSStreamTest, ReadWriteBothWaysAndClose) {
  Peer peer;
  Handshaken h = Shake(peer, {});
  ASSERT_TRUE(h.client);
  TLSStream& client = **h.client;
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
