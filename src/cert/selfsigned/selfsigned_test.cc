// The PKCS#12 container: its layout walked element by element, the
// library's own reader opening it, fresh keys, serials and salts in each
// file, and the process's default library context left alone.
#include "cert/selfsigned/selfsigned.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <ctime>
#include <string>

#include "testing/der_reader.h"
#include "testing/pkcs12_walk.h"

namespace kv::selfsigned {
namespace {

using kv::testing::SelfSignedTestContext;
using kv::testing::Ucs2;
using kv::testing::WalkedPKCS12;
using kv::testing::WalkPKCS12;

// Two files made with the default password, and the clock around them.
struct Pair {
  std::time_t before, after;
  Result<std::string> first, second;
};

const Pair& Made() {
  static const Pair* pair = [] {
    auto* p = new Pair{std::time(nullptr), 0, Fail("unset"), Fail("unset")};
    p->first = SelfSignedCertificate(10, "vawnk83");
    p->second = SelfSignedCertificate(10, "vawnk83");
    p->after = std::time(nullptr);
    return p;
  }();
  return *pair;
}

TEST(SelfSignedCertificate, WritesTheLayout) {
  ASSERT_TRUE(Made().first) << Made().first.error().message();
  WalkedPKCS12 w;
  ASSERT_NO_FATAL_FAILURE(WalkPKCS12(*Made().first, Ucs2(u"vawnk83"), &w));
  EXPECT_GE(w.notBefore, Made().before);
  EXPECT_LE(w.notBefore, Made().after);
  EXPECT_EQ(w.notAfter - w.notBefore, 3650 * 86400);
  EXPECT_EQ(w.notBeforeTag, 0x17);  // UTCTime until 2050
}

// Ties the layout walk to the library's own reader: it opens the file with
// the password and with no other.
TEST(SelfSignedCertificate, OpensWithThePasswordAndNoOther) {
  ASSERT_TRUE(Made().first);
  const std::string& der = *Made().first;
  OSSL_LIB_CTX* previous = OSSL_LIB_CTX_set0_default(SelfSignedTestContext());
  ASSERT_NE(previous, nullptr);
  {
    auto* p = reinterpret_cast<const unsigned char*>(der.data());
    OpenSSLPtr<PKCS12, PKCS12_free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(p12);
    EXPECT_EQ(PKCS12_verify_mac(p12.get(), "vawnk84", -1), 0);
    EXPECT_EQ(PKCS12_verify_mac(p12.get(), "", 0), 0);
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    EXPECT_EQ(PKCS12_parse(p12.get(), "other", &key, &cert, &ca), 0);
    ASSERT_EQ(PKCS12_parse(p12.get(), "vawnk83", &key, &cert, &ca), 1);
    OpenSSLPtr<EVP_PKEY, EVP_PKEY_free> keyOwner(key);
    OpenSSLPtr<X509, X509_free> certOwner(cert);
    ASSERT_NE(ca, nullptr);
    EXPECT_EQ(sk_X509_num(ca), 1);
    EXPECT_EQ(X509_cmp(cert, sk_X509_value(ca, 0)), 0);
    EXPECT_EQ(X509_check_private_key(cert, key), 1);
    EXPECT_EQ(X509_alias_get0(cert, nullptr), nullptr);  // no friendlyName
    sk_X509_pop_free(ca, X509_free);
  }
  OSSL_LIB_CTX_set0_default(previous);
  ERR_clear_error();
}

TEST(SelfSignedCertificate, EachCallIsNew) {
  ASSERT_TRUE(Made().first);
  ASSERT_TRUE(Made().second);
  WalkedPKCS12 a, b;
  ASSERT_NO_FATAL_FAILURE(WalkPKCS12(*Made().first, Ucs2(u"vawnk83"), &a));
  ASSERT_NO_FATAL_FAILURE(WalkPKCS12(*Made().second, Ucs2(u"vawnk83"), &b));
  EXPECT_NE(a.modulus, b.modulus);
  EXPECT_NE(a.serial, b.serial);
  EXPECT_NE(a.certSalt, b.certSalt);
  EXPECT_NE(a.keySalt, b.keySalt);
  EXPECT_NE(a.macSalt, b.macSalt);
  // Within one file the three salts are drawn separately too.
  EXPECT_NE(a.certSalt, a.keySalt);
  EXPECT_NE(a.keySalt, a.macSalt);
  EXPECT_NE(*Made().first, *Made().second);
}

TEST(SelfSignedCertificate, LeavesTheDefaultContextAlone) {
  const int before = OSSL_PROVIDER_available(nullptr, "legacy");
  ASSERT_TRUE(SelfSignedCertificate(0, "vawnk83"));
  EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), before);
  if (before == 0) {
    EVP_CIPHER* rc2 = EVP_CIPHER_fetch(nullptr, "RC2-40-CBC", nullptr);
    EXPECT_EQ(rc2, nullptr);
    EVP_CIPHER_free(rc2);
  }
  ERR_clear_error();
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace kv::selfsigned
