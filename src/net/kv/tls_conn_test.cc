/*
 * Tests TLSConn over a local socket pair, with a Peer as the server end. Shake performs both
 * halves of the handshake and hands back the client connection and the server's error text; after
 * a success, peer.conn() is the other end of the same stream. The handshake tests look at the
 * provider, the versions and the server name, while the later ones move data both ways and close,
 * with one end non-blocking or blocking. Reads and writes that depend on each other run on
 * separate threads, since either may wait for the other end.
 */
#include "net/kv/tls_conn.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "net/kv/test_support.h"

namespace kv::net {
namespace {

using testing::Identity;
using testing::NewIdentity;
using testing::Peer;

struct Handshake {
  // Starts as an error, so a handshake that was not run cannot pass for a success.
  Result<std::unique_ptr<TLSConn>> client = Fail("not run");
  std::string server_error;
};

Handshake Shake(Peer& peer, const CertificateProvider& provider) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
  // The server end must be under way before the client starts: TLSConn::Handshake blocks this
  // thread until the other side answers, with no time limit.
  peer.Accept(fds[1]);
  Handshake h;
  h.client = TLSConn::Handshake(fds[0], provider);
  if (!h.client) ::shutdown(fds[1], SHUT_RDWR);  // let the server side finish
  h.server_error = peer.Connected();
  return h;
}

// A provider that counts its calls and presents the identity (with chain).
struct CountingProvider {
  std::atomic<int> calls{0};
  const Identity* leaf = nullptr;
  const Identity* authority = nullptr;
  std::vector<std::string> seen_authorities;

  CertificateProvider get() {
    return [this](const CertificateRequest& request) -> Result<ClientCertificate> {
      calls++;
      seen_authorities = request.authorities;
      ClientCertificate c;
      // With an empty chain the certificate callback returns success before it looks at the key,
      // so leaving the key unset is not an error.
      if (leaf == nullptr) return c;
      X509_up_ref(leaf->certificate.get());
      c.chain.emplace_back(leaf->certificate.get());
      if (authority) {
        X509_up_ref(authority->certificate.get());
        c.chain.emplace_back(authority->certificate.get());
      }
      // The returned certificate is destroyed when the callback ends and drops its references; the
      // added ones keep the identity usable for the next case.
      EVP_PKEY_up_ref(leaf->key.get());
      c.key.reset(leaf->key.get());
      return c;
    };
  }
};

TEST(TLSConnTest, ProviderAskedOnlyWhenTheDaemonRequestsACertificate) {
  Identity authority = NewIdentity("kv test authority");
  Identity leaf = NewIdentity("kvctl test client", &authority);
  struct Case {
    ClientCertificateMode mode;
    bool present;
    int calls;
    bool peer_sees_certificate;
  };
  const Case cases[] = {
      {ClientCertificateMode::kNone, true, 0, false},
      {ClientCertificateMode::kRequest, false, 1, false},  // asked, answered with an empty certificate
      {ClientCertificateMode::kRequest, true, 1, true},
      {ClientCertificateMode::kRequire, true, 1, true},
  };
  for (const Case& k : cases) {
    Peer peer(k.mode);
    CountingProvider provider;
    if (k.present) {
      provider.leaf = &leaf;
      provider.authority = &authority;
    }
    Handshake h = Shake(peer, provider.get());
    ASSERT_TRUE(h.client) << h.client.error().message();
    ASSERT_EQ(h.server_error, "");
    EXPECT_EQ(provider.calls.load(), k.calls);
    X509Ptr seen = peer.conn().PeerCertificate();
    EXPECT_EQ(seen != nullptr, k.peer_sees_certificate);
    if (seen) {
      EXPECT_EQ(testing::SubjectOf(seen.get()), "/CN=kvctl test client");
    }
    if (k.peer_sees_certificate) {
      std::vector<std::string> chain = peer.conn().PeerChainSubjects();
      ASSERT_EQ(chain.size(), 1u) << "the chain after the client's own certificate";
      EXPECT_EQ(chain[0], "/CN=kv test authority");
    }
  }
}

TEST(TLSConnTest, ProviderErrorFailsTheHandshakeWithThatError) {
  Peer peer(ClientCertificateMode::kRequest);
  CertificateProvider failing = [](const CertificateRequest&) -> Result<ClientCertificate> {
    return Fail("invalid client certificate: open /nowhere: No such file or directory");
  };
  Handshake h = Shake(peer, failing);
  ASSERT_FALSE(h.client);
  // The text matches exactly because Handshake returns the failure saved by the callback ahead of
  // OpenSSL's own error, with no "tls: " put before it.
  EXPECT_EQ(h.client.error().message(), "invalid client certificate: open /nowhere: No such file or directory");
  EXPECT_NE(h.server_error, "");
}

TEST(TLSConnTest, MismatchedKeyFromProviderFailsTheHandshake) {
  Identity a = NewIdentity("a");
  Identity b = NewIdentity("b");
  Peer peer(ClientCertificateMode::kRequest);
  // SSL_use_cert_and_key refuses a key that does not belong to the certificate; the callback then
  // records a "tls: " error and stops the handshake.
  CertificateProvider mismatched = [&](const CertificateRequest&) -> Result<ClientCertificate> {
    ClientCertificate c;
    X509_up_ref(a.certificate.get());
    c.chain.emplace_back(a.certificate.get());
    EVP_PKEY_up_ref(b.key.get());
    c.key.reset(b.key.get());
    return c;
  };
  Handshake h = Shake(peer, mismatched);
  ASSERT_FALSE(h.client);
  EXPECT_TRUE(h.client.error().message().starts_with("tls: ")) << h.client.error().message();
}

TEST(TLSConnTest, VersionsOffered) {
  {
    Peer peer(ClientCertificateMode::kNone, TLS1_2_VERSION);
    Handshake h = Shake(peer, {});
    ASSERT_TRUE(h.client) << h.client.error().message();
    EXPECT_EQ((*h.client)->version(), "TLSv1.2");
  }
  {
    Peer peer(ClientCertificateMode::kNone, TLS1_1_VERSION);
    // Lets the server go below TLS 1.2, so that only the client's minimum version stands in the
    // way.
    SSL_CTX_set_security_level(peer.context(), 0);
    SSL_CTX_set_min_proto_version(peer.context(), TLS1_VERSION);
    Handshake h = Shake(peer, {});
    EXPECT_FALSE(h.client) << "nothing older than TLS 1.2 is offered";
  }
}

TEST(TLSConnTest, NoServerNameIsSent) {
  Peer peer;
  static std::atomic<int> with_name{0}, without_name{0};
  SSL_CTX_set_tlsext_servername_callback(peer.context(), +[](SSL* ssl, int*, void*) -> int {
    (SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name) ? with_name : without_name)++;
    return SSL_TLSEXT_ERR_OK;
  });
  Handshake h = Shake(peer, {});
  ASSERT_TRUE(h.client);
  EXPECT_EQ(with_name.load(), 0);
}

TEST(TLSConnTest, ReadWriteBothWaysAndClose) {
  Peer peer;
  Handshake h = Shake(peer, {});
  ASSERT_TRUE(h.client);
  TLSConn& client = **h.client;
  std::string big(300000, 'x');
  // Writes on its own thread because 300000 bytes may exceed what the socket buffers hold: Write
  // has no deadline here and would wait forever if nobody read.
  std::thread writer([&] {
    auto n = client.Write(big);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, big.size());
  });
  std::string got;
  while (got.size() < big.size()) {
    // One SSL_read returns at most one record's content, 16384 bytes, so even this larger buffer
    // needs 19 or more reads for the whole text.
    char buf[70000];
    auto n = peer.conn().Read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().message();
    got.append(buf, *n);
  }
  writer.join();
  EXPECT_EQ(got, big);

  ASSERT_TRUE(client.Close());
  char c;
  // Close sends the closing alert and then shuts the socket down; Read reports "EOF" for either,
  // so the result does not depend on which one it meets.
  auto r = peer.conn().Read(&c, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "EOF");
  auto again = client.Close();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "use of closed network connection");
  auto w = client.Write("x");
  EXPECT_FALSE(w);
}

// Reads all n bytes, in as many reads as it takes.
Result<std::string> ReadAll(TLSConn& conn, std::size_t n) {
  std::string got(n, '\0');
  std::size_t have = 0;
  while (have < n) {
    // Asks only for what is still missing, so bytes of a later message stay in the connection for
    // the next call.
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
TEST(TLSConnTest, BlockingServerEndExchangesAndSeesTheClose) {
  Peer peer;
  Handshake h = Shake(peer, {});
  ASSERT_TRUE(h.client);
  TLSConn& client = **h.client;
  TLSConn& server = peer.conn();
  // Comes after Shake because the handshake leaves the socket non-blocking. A blocked read now
  // holds the server's lock, so only one thread at a time uses this end.
  ASSERT_TRUE(server.SetBlocking());

  // 40000 bytes take three records (16384 + 16384 + 7232). Replies are 5 bytes longer than
  // requests and the letter changes with the round, so bytes left over from another message would
  // show.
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
      // Joined before the checks below, since a failed ASSERT leaves the test and destroying a
      // joinable thread ends the process.
      answer.join();
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, reply) << "size " << size << ", round " << round;
    }
  }

  // Closes the client, not the server: the blocked read holds only the server's lock, so the
  // client's Close can proceed, and its shutdown ends that read.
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
