/*
 * Tests LoadPKCS12 from both sides: files it must open and files it must refuse. The good input
 * comes from SelfSignedCertificate through OwnFile, or from OpenSSL's own PKCS12_create through
 * OtherFile, which can also leave out the key or the MAC. ExpectUsable then signs with the loaded
 * key and verifies with the loaded certificate, after the private context used for reading is
 * gone.
 */
#include "cert/selfsigned/identity.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <string>

#include "cert/selfsigned/selfsigned.h"

namespace kv::selfsigned {
namespace {

// The file is made on the first call and shared by the tests, which saves generating an RSA key
// for each. A failure yields an empty string, so tests assert that it is not empty before using
// it.
const std::string& OwnFile() {
  static const std::string* file = [] {
    auto p12 = SelfSignedCertificate(10, "vawnk83");
    return new std::string(p12 ? *p12 : "");
  }();
  return *file;
}

// The key signs and its certificate verifies: both work on their own in the
// default context.
void ExpectUsable(const Identity& id) {
  // A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop as well.
  ASSERT_TRUE(id.key);
  ASSERT_TRUE(id.certificate);
  EXPECT_EQ(X509_check_private_key(id.certificate.get(), id.key.get()), 1);
  const std::string message = "kelvane";
  OpenSSLPtr<EVP_MD_CTX, EVP_MD_CTX_free> sign(EVP_MD_CTX_new());
  ASSERT_EQ(EVP_DigestSignInit_ex(sign.get(), nullptr, "SHA256", nullptr, nullptr, id.key.get(),
                                  nullptr),
            1);
  // Large enough for both key types used here: 256 bytes for RSA-2048, at most 72 for P-256.
  // sigLength goes in as the capacity and comes back as the size used.
  unsigned char sig[512];
  std::size_t sigLength = sizeof sig;
  ASSERT_EQ(EVP_DigestSign(sign.get(), sig, &sigLength,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()),
            1);
  OpenSSLPtr<EVP_MD_CTX, EVP_MD_CTX_free> verify(EVP_MD_CTX_new());
  // The public key is taken from the certificate, not from id.key, so success shows that the two
  // belong together.
  ASSERT_EQ(EVP_DigestVerifyInit_ex(verify.get(), nullptr, "SHA256", nullptr, nullptr,
                                    X509_get0_pubkey(id.certificate.get()), nullptr),
            1);
  EXPECT_EQ(EVP_DigestVerify(verify.get(), sig, sigLength,
                             reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()),
            1);
}

TEST(LoadPKCS12, ReadsBackWhatSelfSignedCertificateWrote) {
  ASSERT_FALSE(OwnFile().empty());
  const auto id = LoadPKCS12(OwnFile(), "vawnk83");
  ASSERT_TRUE(id) << id.error().message();
  ASSERT_NO_FATAL_FAILURE(ExpectUsable(*id));
  EXPECT_EQ(EVP_PKEY_get_bits(id->key.get()), 2048);
  ASSERT_EQ(id->authorities.size(), 1u);
  EXPECT_EQ(X509_cmp(id->certificate.get(), id->authorities[0].get()), 0);
}

TEST(LoadPKCS12, RefusesWrongPasswordsAndDamagedFiles) {
  ASSERT_FALSE(OwnFile().empty());
  const std::string& good = OwnFile();
  struct Case {
    std::string name;
    std::string der;
    std::string password;
  };
  std::vector<Case> cases = {
      {"wrong password", good, "vawnk84"},
      {"empty password", good, ""},
      {"empty file", "", "vawnk83"},
      {"not DER", "not a PKCS#12 file", "vawnk83"},
      {"trailing byte", good + '\0', "vawnk83"},
  };
  // The cuts range from a lone tag byte to a file that lacks just its last byte.
  for (std::size_t cut : {std::size_t{1}, std::size_t{4}, std::size_t{40}, good.size() / 2,
                          good.size() - 1}) {
    cases.push_back({"cut to " + std::to_string(cut), good.substr(0, cut), "vawnk83"});
  }
  // A flipped bit in the encrypted certificates, in the MAC digest, in the
  // MAC salt.
  for (std::size_t at : {good.size() / 3, good.size() - 15, good.size() - 1}) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    cases.push_back({"bit flipped at " + std::to_string(at), bad, "vawnk83"});
  }
  for (const Case& c : cases) {
    const auto id = LoadPKCS12(c.der, c.password);
    EXPECT_FALSE(id) << c.name;
  }
  const auto wrong = LoadPKCS12(good, "vawnk84");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            "pkcs12: MAC verification failed: wrong password or damaged file");
  // U+1F511 takes four UTF-8 bytes and lies beyond U+FFFF, so the password is refused before the
  // file is decoded.
  const auto wide = LoadPKCS12(good, "\xf0\x9f\x94\x91");
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message(),
            "pkcs12: string contains characters that cannot be encoded in UCS-2");
}

// A file from the library's own writer, with its current defaults (AES and
// SHA-256), an EC key and no CA entry.
struct OtherFile {
  OpenSSLPtr<EVP_PKEY, EVP_PKEY_free> key;
  OpenSSLPtr<X509, X509_free> cert;

  OtherFile() : key(EVP_EC_gen("P-256")), cert(X509_new()) {
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    // The public key must be in place before signing, because the signature covers it.
    X509_set_pubkey(cert.get(), key.get());
    X509_sign(cert.get(), key.get(), EVP_sha256());
  }

  std::string Write(const char* password, bool withKey, int macIterations) {
    // Zeros select the library's default algorithms and iteration counts; a macIterations of -1
    // makes it write no MAC.
    OpenSSLPtr<PKCS12, PKCS12_free> p12(PKCS12_create(password, nullptr,
                                                      withKey ? key.get() : nullptr, cert.get(),
                                                      nullptr, 0, 0, 0, macIterations, 0));
    if (!p12) return "";
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_PKCS12 allocates the buffer itself, so it is released with
    // OPENSSL_free after the copy.
    const int n = i2d_PKCS12(p12.get(), &der);
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return out;
  }
};

TEST(LoadPKCS12, ReadsOtherWritersFiles) {
  OtherFile other;
  // The non-ASCII letter checks that writer and reader derive the same key from a UTF-8 password.
  const std::string der = other.Write("p\xc3\xa4ss", true, 0);
  ASSERT_FALSE(der.empty());
  const auto id = LoadPKCS12(der, "p\xc3\xa4ss");
  ASSERT_TRUE(id) << id.error().message();
  ASSERT_NO_FATAL_FAILURE(ExpectUsable(*id));
  EXPECT_EQ(X509_cmp(id->certificate.get(), other.cert.get()), 0);
  EXPECT_TRUE(id->authorities.empty());
  EXPECT_EQ(EVP_PKEY_eq(id->key.get(), other.key.get()), 1);
}

TEST(LoadPKCS12, NeedsAMacAndAKey) {
  OtherFile other;
  // Password and key are both good here, so the missing MAC is the only ground for refusal.
  const std::string noMac = other.Write("pw", true, -1);
  ASSERT_FALSE(noMac.empty());
  const auto unchecked = LoadPKCS12(noMac, "pw");
  ASSERT_FALSE(unchecked);
  EXPECT_EQ(unchecked.error().message(), "pkcs12: the file has no MAC");

  // This file has a valid MAC, so reading gets through all the bags before the missing key is
  // reported.
  const std::string noKey = other.Write("pw", false, 0);
  ASSERT_FALSE(noKey.empty());
  const auto keyless = LoadPKCS12(noKey, "pw");
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error().message(), "pkcs12: the file holds no private key");
}

}  // namespace
}  // namespace kv::selfsigned
