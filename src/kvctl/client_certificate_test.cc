#include "kvctl/client_certificate.h"

#include <gtest/gtest.h>

#include <openssl/rsa.h>

#include "testing/identity.h"
#include "testing/temp_dir.h"

namespace kv::kvctl {
namespace {

using testing::CertificatePEM;
using testing::Identity;
using testing::KeyPEM;
using testing::NewIdentity;

// An identity with a key of the given kind, self-signed.
Identity IdentityWithKey(EVP_PKEY* key) {
  Identity id;
  id.key.reset(key);
  id.certificate.reset(X509_new());
  X509* c = id.certificate.get();
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), 7);
  X509_gmtime_adj(X509_getm_notBefore(c), 0);
  X509_gmtime_adj(X509_getm_notAfter(c), 3600);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("kvctl"), -1, -1, 0);
  X509_set_issuer_name(c, name);
  X509_set_pubkey(c, key);
  X509_sign(c, key, EVP_PKEY_is_a(key, "ED25519") ? nullptr : EVP_sha256());
  return id;
}

TEST(ClientCertificateTest, KeyEncodings) {
  struct Case {
    const char* name;
    EVP_PKEY* key;
    bool pkcs8;
    const char* pem_type;
  };
  const Case cases[] = {
      {"RSA PKCS #1", EVP_RSA_gen(2048), false, "RSA PRIVATE KEY"},
      {"RSA PKCS #8", EVP_RSA_gen(2048), true, "PRIVATE KEY"},
      {"EC SEC 1", EVP_EC_gen("P-256"), false, "EC PRIVATE KEY"},
      {"EC PKCS #8", EVP_EC_gen("P-384"), true, "PRIVATE KEY"},
      {"Ed25519 PKCS #8", EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), true, "PRIVATE KEY"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Identity id = IdentityWithKey(k.key);
    std::string key_pem = KeyPEM(id.key.get(), k.pkcs8);
    ASSERT_NE(key_pem.find(std::string("-----BEGIN ") + k.pem_type + "-----"), std::string::npos) << key_pem;
    auto pair = X509KeyPair(CertificatePEM(id.certificate.get()), key_pem);
    ASSERT_TRUE(pair) << pair.error().message();
    ASSERT_EQ(pair->chain.size(), 1u);
    EXPECT_EQ(EVP_PKEY_eq(pair->key.get(), id.key.get()), 1);
  }
}

TEST(ClientCertificateTest, ChainOrderAndSkippedBlocks) {
  Identity authority = NewIdentity("authority");
  Identity leaf = NewIdentity("leaf", &authority);
  std::string certs = "some text before\n" + CertificatePEM(leaf.certificate.get()) +
                      "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n" +
                      CertificatePEM(authority.certificate.get());
  std::string key = "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n" +
                    KeyPEM(leaf.key.get(), false);
  auto pair = X509KeyPair(certs, key);
  ASSERT_TRUE(pair) << pair.error().message();
  ASSERT_EQ(pair->chain.size(), 2u);
  EXPECT_EQ(X509_cmp(pair->chain[0].get(), leaf.certificate.get()), 0);
  EXPECT_EQ(X509_cmp(pair->chain[1].get(), authority.certificate.get()), 0);
}

TEST(ClientCertificateTest, Failures) {
  Identity a = NewIdentity("a");
  Identity b = NewIdentity("b");
  std::string cert = CertificatePEM(a.certificate.get());
  std::string key = KeyPEM(a.key.get());
  struct Case {
    const char* name;
    std::string cert, key, error;
  };
  const Case cases[] = {
      {"no certificate PEM", "", key, "tls: failed to find any PEM data in certificate input"},
      {"certificate blocks of other types", "-----BEGIN FOO-----\nAAAA\n-----END FOO-----\n", key,
       "tls: failed to find \"CERTIFICATE\" PEM block in certificate input after skipping PEM blocks of the "
       "following types: [FOO]"},
      {"malformed certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", key,
       "x509: malformed certificate"},
      {"no key PEM", cert, "garbage", "tls: failed to find any PEM data in key input"},
      {"key file holds a certificate", cert, cert,
       "tls: failed to find PEM block with type ending in \"PRIVATE KEY\" in key input after skipping PEM blocks "
       "of the following types: [CERTIFICATE]"},
      {"key does not parse", cert, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
       "tls: failed to parse private key"},
      {"key does not match", cert, KeyPEM(b.key.get()), "tls: private key does not match public key"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto pair = X509KeyPair(k.cert, k.key);
    ASSERT_FALSE(pair);
    EXPECT_EQ(pair.error().message(), k.error);
  }
}

TEST(ClientCertificateTest, LoadsFiles) {
  const kv::testing::TempDir dir("kv-cert-");
  Identity a = NewIdentity("a");
  dir.Put("cert.pem", CertificatePEM(a.certificate.get()));
  dir.Put("key.pem", KeyPEM(a.key.get()));
  auto pair = LoadX509KeyPair(dir.Path("cert.pem"), dir.Path("key.pem"));
  EXPECT_TRUE(pair) << pair.error().message();

  auto missing = LoadX509KeyPair(dir.Path("nope.pem"), dir.Path("key.pem"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + dir.Path("nope.pem") + ": No such file or directory");
}

}  // namespace
}  // namespace kv::kvctl
