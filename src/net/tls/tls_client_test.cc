/*
 * Runs handshakes between the client code and a test peer, and checks what each side saw of the
 * other. A test sets up a Peer, passes it to Shake with a certificate provider or an empty one,
 * then reads the client's result from h.client and, where it matters, the peer's from
 * h.server_error. The cases cover when the provider is called, how its failures surface, which
 * protocol versions are agreed and that no server name goes out.
 */
#include "net/tls/tls_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "testing/tls_peer.h"

namespace kv::net {
namespace {

using testing::Handshaken;
using testing::Identity;
using testing::NewIdentity;
using testing::Peer;
using testing::Shake;

// A provider that counts its calls and presents the identity (with chain).
struct CountingProvider {
  std::atomic<int> calls{0};
  const Identity* leaf = nullptr;
  const Identity* authority = nullptr;
  std::vector<std::string> seen_authorities;

  // The returned function keeps a pointer to this object, which must therefore outlive the
  // handshake. X509Ptr and EVPKeyPtr each release a reference when destroyed, so one is added for
  // each pointer borrowed from an Identity, which keeps its own. With no leaf the answer is an
  // empty certificate, and the call still counts.
  CertificateProvider get() {
    return [this](const CertificateRequest& request) -> Result<ClientCertificate> {
      calls++;
      seen_authorities = request.authorities;
      ClientCertificate c;
      if (leaf == nullptr) return c;
      X509_up_ref(leaf->certificate.get());
      c.chain.emplace_back(leaf->certificate.get());
      if (authority) {
        X509_up_ref(authority->certificate.get());
        c.chain.emplace_back(authority->certificate.get());
      }
      EVP_PKEY_up_ref(leaf->key.get());
      c.key.reset(leaf->key.get());
      return c;
    };
  }
};

TEST(TLSClientTest, ProviderAskedOnlyWhenTheDaemonRequestsACertificate) {
  Identity authority = NewIdentity("kv test authority");
  Identity leaf = NewIdentity("kvctl test client", &authority);
  struct Case {
    ClientCertificateMode mode;
    bool present;
    int calls;
    bool peer_sees_certificate;
  };
  // The first row has an identity ready yet expects 0 calls, so what keeps the provider idle is
  // the missing request, not a missing certificate.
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
    Handshaken h = Shake(peer, provider.get());
    ASSERT_TRUE(h.client) << h.client.error().message();
    ASSERT_EQ(h.server_error, "");
    EXPECT_EQ(provider.calls.load(), k.calls);
    ssl::X509Ptr seen = peer.conn().PeerCertificate();
    EXPECT_EQ(seen != nullptr, k.peer_sees_certificate);
    if (seen) {
      EXPECT_EQ(testing::SubjectOf(seen.get()), "/CN=kvctl test client");
    }
    if (k.peer_sees_certificate) {
      std::vector<std::string> chain = peer.conn().PeerChainSubjects();
      // The provider presents two certificates, leaf then authority; the server side leaves the
      // client's own out of this list, so 1 remains.
      ASSERT_EQ(chain.size(), 1u) << "the chain after the client's own certificate";
      EXPECT_EQ(chain[0], "/CN=kv test authority");
    }
  }
}

TEST(TLSClientTest, ProviderErrorFailsTheHandshakeWithThatError) {
  Peer peer(ClientCertificateMode::kRequest);
  CertificateProvider failing = [](const CertificateRequest&) -> Result<ClientCertificate> {
    return Fail("invalid client certificate: open /nowhere: No such file or directory");
  };
  Handshaken h = Shake(peer, failing);
  ASSERT_FALSE(h.client);
  // An exact match: the provider's text must arrive with no "tls: " put in front.
  EXPECT_EQ(h.client.error().message(), "invalid client certificate: open /nowhere: No such file or directory");
  EXPECT_NE(h.server_error, "");
}

TEST(TLSClientTest, MismatchedKeyFromProviderFailsTheHandshake) {
  Identity a = NewIdentity("a");
  Identity b = NewIdentity("b");
  Peer peer(ClientCertificateMode::kRequest);
  // The provider itself succeeds here, so the "tls: " prefix checked below shows that the
  // handshake, not the provider, turned the pair down.
  CertificateProvider mismatched = [&](const CertificateRequest&) -> Result<ClientCertificate> {
    ClientCertificate c;
    X509_up_ref(a.certificate.get());
    c.chain.emplace_back(a.certificate.get());
    EVP_PKEY_up_ref(b.key.get());
    c.key.reset(b.key.get());
    return c;
  };
  Handshaken h = Shake(peer, mismatched);
  ASSERT_FALSE(h.client);
  EXPECT_TRUE(h.client.error().message().starts_with("tls: ")) << h.client.error().message();
}

TEST(TLSClientTest, VersionsOffered) {
  {
    Peer peer(ClientCertificateMode::kNone, TLS1_2_VERSION);
    Handshaken h = Shake(peer, {});
    ASSERT_TRUE(h.client) << h.client.error().message();
    EXPECT_EQ((*h.client)->version(), "TLSv1.2");
  }
  {
    Peer peer(ClientCertificateMode::kNone, TLS1_1_VERSION);
    // The peer is opened up to old versions, since OpenSSL's higher security levels can rule them
    // out; otherwise its own refusal could make the test pass whatever the client offers.
    SSL_CTX_set_security_level(peer.context(), 0);
    SSL_CTX_set_min_proto_version(peer.context(), TLS1_VERSION);
    Handshaken h = Shake(peer, {});
    EXPECT_FALSE(h.client) << "nothing older than TLS 1.2 is offered";
  }
}

TEST(TLSClientTest, NoServerNameIsSent) {
  Peer peer;
  static std::atomic<int> with_name{0}, without_name{0};
  // OpenSSL takes a plain function pointer here, so the lambda cannot capture and the counters are
  // static. Returning OK lets the handshake go on either way.
  SSL_CTX_set_tlsext_servername_callback(peer.context(), +[](SSL* ssl, int*, void*) -> int {
    (SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name) ? with_name : without_name)++;
    return SSL_TLSEXT_ERR_OK;
  });
  Handshaken h = Shake(peer, {});
  ASSERT_TRUE(h.client);
  EXPECT_EQ(with_name.load(), 0);
}

}  // namespace
}  // namespace kv::net
