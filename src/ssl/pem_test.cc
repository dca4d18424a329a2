#include "ssl/pem.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <string>

namespace kv::ssl {
namespace {

// Two self-signed P-256 certificates for one key, and that key (PKCS #8).
const std::string kFirst =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBhTCCASugAwIBAgIUcTio/YKklZB0tacyR4jI98sy/yswCgYIKoZIzj0EAwIw\n"
    "FzEVMBMGA1UEAwwMcGVtIHRlc3Qgb25lMCAXDTI2MTIxNzA1MDgyMVoYDzIxMjYx\n"
    "MTIzMDUwODIxWjAXMRUwEwYDVQQDDAxwZW0gdGVzdCBvbmUwWTATBgcqhkjOPQIB\n"
    "BggqhkjOPQMBBwNCAAQfo/0ZvHaXaKiOAitBzQOWJU9P6A/JvcFB+/yvzXVgZFv2\n"
    "DICFXFi/nE03sSYII7RxZLkcCcZSgCtuUpPQ13puo1MwUTAdBgNVHQ4EFgQUVMnQ\n"
    "a6KX4LmTkzZ14OaUIbXZMWgwHwYDVR0jBBgwFoAUVMnQa6KX4LmTkzZ14OaUIbXZ\n"
    "MWgwDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBFAiBB/YHf59JFohLw\n"
    "ic1WFLRLKXp3n+XuC3sBXftDQQh8hgIhAMBNSzjxIpWGJmwaql7wU/PCFM+oEsBK\n"
    "IYkVIYlie9k9\n"
    "-----END CERTIFICATE-----\n";
const std::string kSecond =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBhjCCASugAwIBAgIUF8SuLOutXLOvDYw3tYZtBg9GwBAwCgYIKoZIzj0EAwIw\n"
    "FzEVMBMGA1UEAwwMcGVtIHRlc3QgdHdvMCAXDTI2MTIxNzA1MDgyMVoYDzIxMjYx\n"
    "MTIzMDUwODIxWjAXMRUwEwYDVQQDDAxwZW0gdGVzdCB0d28wWTATBgcqhkjOPQIB\n"
    "BggqhkjOPQMBBwNCAAQfo/0ZvHaXaKiOAitBzQOWJU9P6A/JvcFB+/yvzXVgZFv2\n"
    "DICFXFi/nE03sSYII7RxZLkcCcZSgCtuUpPQ13puo1MwUTAdBgNVHQ4EFgQUVMnQ\n"
    "a6KX4LmTkzZ14OaUIbXZMWgwHwYDVR0jBBgwFoAUVMnQa6KX4LmTkzZ14OaUIbXZ\n"
    "MWgwDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNJADBGAiEApnJlTVCWb3B5\n"
    "WTmmPONhQweCZoKaFnLD+TWI3LpuMmECIQD1us2WlUDW+Nwrf8H4Tdj5y7f+63JK\n"
    "U0RHSMmPdwwKOw==\n"
    "-----END CERTIFICATE-----\n";
const std::string kKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg9B8aMGgffO5lEos1\n"
    "4GmmlWGwJx7zSvuGRkkh3nHdJoihRANCAAQfo/0ZvHaXaKiOAitBzQOWJU9P6A/J\n"
    "vcFB+/yvzXVgZFv2DICFXFi/nE03sSYII7RxZLkcCcZSgCtuUpPQ13pu\n"
    "-----END PRIVATE KEY-----\n";

std::string Subject(X509* c) {
  char buf[256];
  X509_NAME_oneline(X509_get_subject_name(c), buf, sizeof buf);
  return buf;
}

TEST(PEMTest, BlocksInOrderWithTheirTypes) {
  const auto blocks = PEMBlocks("leading text\n" + kFirst + "between\n" + kKey);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].type, "CERTIFICATE");
  EXPECT_EQ(blocks[1].type, "PRIVATE KEY");
  EXPECT_FALSE(blocks[0].der.empty());
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(PEMTest, CertificatesInOrderSkippingOtherBlocks) {
  struct Case {
    const char* name;
    std::string pem;
    std::vector<std::string> subjects;
  };
  const Case cases[] = {
      {"none", "", {}},
      {"no PEM", "not PEM at all", {}},
      {"one", kFirst, {"/CN=pem test one"}},
      {"a chain", kFirst + kSecond, {"/CN=pem test one", "/CN=pem test two"}},
      {"a key between", kSecond + kKey + kFirst, {"/CN=pem test two", "/CN=pem test one"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> subjects;
    for (const X509Ptr& cert : ReadCertificates(c.pem)) subjects.push_back(Subject(cert.get()));
    EXPECT_EQ(subjects, c.subjects) << c.name;
    EXPECT_EQ(ERR_peek_error(), 0u) << c.name;
  }
}

TEST(PEMTest, PrivateKeyMatchesItsCertificate) {
  EVPKeyPtr key = ReadPrivateKey(kFirst + kKey);
  ASSERT_TRUE(key);
  EXPECT_TRUE(EVP_PKEY_is_a(key.get(), "EC"));
  auto certificates = ReadCertificates(kFirst);
  ASSERT_EQ(certificates.size(), 1u);
  EXPECT_EQ(X509_check_private_key(certificates[0].get(), key.get()), 1);

  EXPECT_FALSE(ReadPrivateKey(kFirst));
  EXPECT_FALSE(ReadPrivateKey(""));
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace kv::ssl
