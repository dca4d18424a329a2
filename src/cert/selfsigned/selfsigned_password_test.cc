// The password of the PKCS#12 file: UTF-8 text entering the encryption as
// a BMPString, and what cannot.
#include <gtest/gtest.h>

#include <string>

#include "cert/selfsigned/identity.h"
#include "cert/selfsigned/selfsigned.h"
#include "testing/der_reader.h"
#include "testing/pkcs12_walk.h"

namespace kv::selfsigned {
namespace {

using kv::testing::Ucs2;
using kv::testing::WalkedPKCS12;
using kv::testing::WalkPKCS12;

TEST(SelfSignedCertificate, PasswordsEnterAsBMPStrings) {
  struct Case {
    std::string utf8;
    std::u16string ucs2;
  };
  const Case cases[] = {
      {"", u""},                             // the two zero bytes alone
      {"p\xc3\xa4ss \xe2\x82\xac!", u"päss €!"},  // beyond Latin-1, inside the BMP
      {"\xef\xbf\xbf", u"\uffff"},           // the last BMP character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    const auto p12 = SelfSignedCertificate(1, c.utf8);
    ASSERT_TRUE(p12) << p12.error().message();
    WalkedPKCS12 w;
    ASSERT_NO_FATAL_FAILURE(WalkPKCS12(*p12, Ucs2(c.ucs2), &w));
    EXPECT_TRUE(LoadPKCS12(*p12, c.utf8));
    EXPECT_FALSE(LoadPKCS12(*p12, c.utf8 + "x"));
  }
}

TEST(SelfSignedCertificate, RefusesPasswordsOutsideTheBMP) {
  struct Case {
    std::string password;
    std::string error;
  };
  const Case cases[] = {
      {"key\xf0\x9f\x94\x91", "pkcs12: string contains characters that cannot be encoded in UCS-2"},
      {"\xf4\x8f\xbf\xbf", "pkcs12: string contains characters that cannot be encoded in UCS-2"},
      {"caf\xe9", "pkcs12: password is not valid UTF-8"},
      {"\xed\xa0\x80", "pkcs12: password is not valid UTF-8"},  // an encoded surrogate
  };
  for (const Case& c : cases) {
    const auto p12 = SelfSignedCertificate(10, c.password);
    ASSERT_FALSE(p12);
    EXPECT_EQ(p12.error().message(), c.error);
  }
}

}  // namespace
}  // namespace kv::selfsigned
