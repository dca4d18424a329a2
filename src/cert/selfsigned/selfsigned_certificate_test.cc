// The certificate's fields: its validity and the encodings of its times,
// and its serial number.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/crypto.h>

#include <array>
#include <climits>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "cert/selfsigned/selfsigned.h"
#include "testing/der_reader.h"
#include "testing/pkcs12_walk.h"

namespace kv::selfsigned {
namespace {

using namespace std::string_view_literals;
using kv::testing::Ucs2;
using kv::testing::WalkedPKCS12;
using kv::testing::WalkPKCS12;

// 2040-01-06T12:00:00Z
constexpr std::time_t kIn2040 = 2209464000;
// 2049-12-31T23:59:59Z
constexpr std::time_t kLastUTCTime = 2524607999;
// 64 bits wide because years are multiplied by it: 7965 of them make 251184240000 seconds, more
// than 32 bits hold.
constexpr std::int64_t kYear = 365 * 86400;

// The start is passed in, so exact texts can be compared. UTCTime (tag 0x17) has a two-digit year
// and serves through 2049; from 2050 on GeneralizedTime (0x18) with four digits takes over. Each
// end picks its own form, so one certificate may carry both.
TEST(SelfSignedCertificate, ValidityAndTimeEncodings) {
  struct Case {
    std::time_t now;
    std::int64_t years;
    unsigned char notBeforeTag, notAfterTag;
    std::string notBefore, notAfter;
  };
  const Case cases[] = {
      {kIn2040, 0, 0x17, 0x17, "400106120000Z", "400106120000Z"},
      // 3650 days of exactly 24 hours, with three leap days among them.
      {kIn2040, 10, 0x17, 0x18, "400106120000Z", "20500103120000Z"},
      // The last second of UTCTime and the first of GeneralizedTime.
      {kLastUTCTime - kYear, 1, 0x17, 0x17, "481231235959Z", "491231235959Z"},
      {kLastUTCTime - kYear + 1, 1, 0x17, 0x18, "490101000000Z", "20500101000000Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notAfter);
    const auto p12 = internal::SelfSignedCertificateAt(c.years, "vawnk83", c.now);
    ASSERT_TRUE(p12) << p12.error().message();
    WalkedPKCS12 w;
    // A fatal failure inside WalkPKCS12 returns only from that function; the wrapper ends this
    // test too, before an incomplete w is compared.
    ASSERT_NO_FATAL_FAILURE(WalkPKCS12(*p12, Ucs2(u"vawnk83"), &w));
    EXPECT_EQ(w.notBeforeTag, c.notBeforeTag);
    EXPECT_EQ(w.notAfterTag, c.notAfterTag);
    EXPECT_EQ(w.notBeforeText, c.notBefore);
    EXPECT_EQ(w.notAfterText, c.notAfter);
    EXPECT_EQ(w.notBefore, c.now);
    EXPECT_EQ(w.notAfter - w.notBefore, c.years * kYear);
  }
}

TEST(SelfSignedCertificate, ValidityEndsByYear9999) {
  // 9999-12-31T23:59:59Z is the last instant a GeneralizedTime holds.
  constexpr std::time_t kLast = 253402300799;
  // Integer division rounds down to the largest whole count that fits: 251192836799 / 31536000
  // gives 7965, which ends on 9999-09-23 at 12:00:00Z, while 7966 would end in year 10000.
  const std::int64_t most = (kLast - kIn2040) / kYear;
  const auto longest = internal::SelfSignedCertificateAt(most, "vawnk83", kIn2040);
  ASSERT_TRUE(longest) << longest.error().message();
  WalkedPKCS12 w;
  ASSERT_NO_FATAL_FAILURE(WalkPKCS12(*longest, Ucs2(u"vawnk83"), &w));
  EXPECT_EQ(w.notAfter - w.notBefore, most * kYear);
  EXPECT_EQ(w.notAfterText.substr(0, 2), "99");

  // One year too many, then an end before the start. The two extremes would overflow 64 bits when
  // multiplied by kYear, so refusing them cannot rest on that product.
  for (std::int64_t years : {most + 1, std::int64_t{-1}, INT64_MAX, INT64_MIN}) {
    const auto p12 = internal::SelfSignedCertificateAt(years, "vawnk83", kIn2040);
    ASSERT_FALSE(p12);
    EXPECT_EQ(p12.error().message(),
              "selfsigned: validity of " + std::to_string(years) + " years is out of range");
  }
}

TEST(SerialNumber, CoversTheWholeRangeAsAPositiveInteger) {
  struct Case {
    std::array<unsigned char, 16> bytes;
    // The full DER: tag 0x02, a length byte, then the shortest big-endian two's complement form.
    // Leading zero bytes drop out, though zero itself keeps one. The sv suffix is needed because a
    // plain C string would end at the first zero byte.
    std::string_view der;
  };
  const Case cases[] = {
      {{}, "\x02\x01\x00"sv},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7f}, "\x02\x01\x7f"sv},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}, "\x02\x02\x00\x80"sv},
      {{0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff},
       "\x02\x10\x7f\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"sv},
      // The top bit set: a sign byte keeps the number positive.
      {{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       "\x02\x11\x00\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01"sv},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff},
       "\x02\x11\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"sv},
  };
  for (const Case& c : cases) {
    const auto serial = internal::SerialNumber(c.bytes);
    ASSERT_TRUE(serial);
    // Starting from null makes i2d_ASN1_INTEGER allocate the buffer and leave der at its start;
    // the caller then has to release it with OPENSSL_free.
    unsigned char* der = nullptr;
    const int n = i2d_ASN1_INTEGER(serial.get(), &der);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n)),
              c.der);
    OPENSSL_free(der);
  }
}

}  // namespace
}  // namespace kv::selfsigned
