#include "net/tls/server_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "testing/tls_peer.h"

namespace kv::net {
namespace {

using testing::Handshaken;
using testing::Peer;
using testing::Shake;

// Reads all n bytes, in as many reads as it takes.
[[nodiscard]] Result<std::string> ReadAll(TLSStream& conn, std::size_t n) {
  std::string got(n, '\0');
  std::size_t have = 0;
  while (have < n) {
    auto r = conn.Read(got.data() + have, n - have);
    if (!r) return Fail(r.error());
    have += *r;
  }
  return got;
}

// Requests and replies of several sizes (one byte, a frame header, and more
// than one TLS record) go back and forth between a client end and a server
// end that blocks on its socket; each read on either end waits for bytes
// that are still on their way. The blocked server read ends when the client
// closes.
TEST(ServerStreamTest, BlockingServerEndExchangesAndSeesTheClose) {
  Peer peer;
  Handshaken h = Shake(peer, {});
  ASSERT_TRUE(h.client);
  TLSStream& client = **h.client;
  ServerStream& server = peer.conn();
  ASSERT_TRUE(server.SetBlocking());

  for (std::size_t size : {1u, 17u, 40000u}) {
    for (int round = 0; round < 3; ++round) {
      const std::string request(size, static_cast<char>('a' + round));
      const std::string reply(size + 5, static_cast<char>('A' + round));
      std::thread answer([&] {
        auto got = ReadAll(server, request.size());
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, request);
        auto n = server.Write(reply);
        ASSERT_TRUE(n) << n.error().message();
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the server waits first
      auto n = client.Write(request);
      ASSERT_TRUE(n) << n.error().message();
      auto got = ReadAll(client, reply.size());
      answer.join();
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, reply) << "size " << size << ", round " << round;
    }
  }

  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the server read blocks first
    EXPECT_TRUE(client.Close());
  });
  char c;
  auto r = server.Read(&c, 1);
  closer.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "EOF");
}

}  // namespace
}  // namespace kv::net
