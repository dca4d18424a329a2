/*
 * Exercises the loader and the check together, on identities generated for each test and files
 * written to a temporary directory. The main test loads a two-certificate trust file once and runs
 * a table of client certificates against that one store. The other tests cover the failures that
 * come before any verification: files without a certificate, a missing file and a null store.
 */
#include "kvd_sim/trust.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/identity.h"
#include "testing/temp_dir.h"

namespace kv::kvdsim {
namespace {

using testing::CertificatePEM;
using testing::CertificateUse;
using testing::Identity;
using testing::NewIdentity;

// An empty file and one holding only a private key both read well but yield no certificates, so
// they share a message that names the path. The missing file fails earlier, at the read, and its
// text is not compared.
TEST(TrustTest, LoadTrustStoreFailures) {
  const testing::TempDir dir("kvd-sim-trust-");
  ASSERT_TRUE(dir.Put("empty.pem", ""));
  ASSERT_TRUE(dir.Put("key.pem", testing::KeyPEM(NewIdentity("key only").key.get())));
  for (const char* name : {"empty.pem", "key.pem"}) {
    SCOPED_TRACE(name);
    auto store = LoadTrustStore(dir.Path(name));
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message(), "no certificate in " + dir.Path(name));
  }
  EXPECT_FALSE(LoadTrustStore(dir.Path("missing.pem")));
}

TEST(TrustTest, ClientCertificatesAgainstTheStore) {
  const CertificateUse ca{.ca = true};
  const CertificateUse client{.purposes = {"clientAuth"}};
  const Identity root = NewIdentity("root CA", nullptr, ca);
  const Identity intermediate = NewIdentity("intermediate CA", &root, ca);
  const Identity other_ca = NewIdentity("other CA", nullptr, ca);
  // Its issuer, the other CA, stays out of the trust file, so it can pass only by being in the
  // store itself.
  const Identity listed = NewIdentity("listed alone", &other_ca, client);
  const Identity for_clients = NewIdentity("client", &root, client);
  // Given no purposes, unlike the client and server identities, to show that a certificate without
  // extended key usage is accepted.
  const Identity any_purpose = NewIdentity("any purpose", &root);
  const Identity for_servers = NewIdentity("server", &root, {.purposes = {"serverAuth"}});
  // Used in two cases, with and without the intermediate sent along, so the sent list alone
  // decides the result.
  const Identity below = NewIdentity("below", &intermediate, client);
  // Same issuer and purpose as the listed certificate, but not in the trust file: being listed is
  // the only difference that matters between them.
  const Identity stranger = NewIdentity("stranger", &other_ca, client);

  // The trust file: the root, and a certificate whose issuer it leaves out.
  const testing::TempDir dir("kvd-sim-trust-");
  ASSERT_TRUE(dir.Put("trust.pem", CertificatePEM(root.certificate.get()) + CertificatePEM(listed.certificate.get())));
  auto store = LoadTrustStore(dir.Path("trust.pem"));
  ASSERT_TRUE(store) << store.error().message();

  struct Case {
    const char* name;
    const Identity* identity;
    std::vector<X509*> sent;  // after the certificate
    std::string want_error;   // empty: trusted
  };
  const Case kCases[] = {
      {"for client authentication, issued by the root", &for_clients, {}, ""},
      {"without extended key usage", &any_purpose, {}, ""},
      {"through an intermediate it sends", &below, {intermediate.certificate.get()}, ""},
      {"listed alone", &listed, {}, ""},
      {"for servers only", &for_servers, {}, "unsuitable certificate purpose"},
      {"through an intermediate it leaves out", &below, {}, "unable to get local issuer certificate"},
      {"issued by a CA not trusted", &stranger, {}, "unable to get local issuer certificate"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = VerifyClientCertificate(store->get(), c.identity->certificate.get(), c.sent);
    if (c.want_error.empty()) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      // Stops here on an unexpected success, since the next line reads an error that would not
      // exist.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.want_error);
    }
  }
}

// The certificate names clientAuth, so the refusal comes from the null store alone, before the
// certificate is looked at.
TEST(TrustTest, NoStoreTrustsNothing) {
  const Identity id = NewIdentity("client", nullptr, {.purposes = {"clientAuth"}});
  auto r = VerifyClientCertificate(nullptr, id.certificate.get(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no trusted certificates");
}

}  // namespace
}  // namespace kv::kvdsim
