// Test support: the PKCS#12 files SelfSignedCertificate writes, walked
// element by element with the DER reader, decrypted and checked against the
// layout by a key derivation done here, so the tests check the files
// independently of the code that wrote them. Link kv_selfsigned to use it.
#ifndef KV_TESTING_PKCS12_WALK_H_
#define KV_TESTING_PKCS12_WALK_H_

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cert/selfsigned/crypto_context.h"
#include "ssl/openssl_ptr.h"
#include "testing/der_reader.h"

namespace kv::testing {

// What the walk of one file found.
struct WalkedPKCS12 {
  std::string certDer;
  std::string serial;   // INTEGER content
  std::string modulus;  // INTEGER content, from the certificate
  std::string certSalt, keySalt, macSalt;
  unsigned char notBeforeTag = 0, notAfterTag = 0;
  std::string notBeforeText, notAfterText;
  std::time_t notBefore = 0, notAfter = 0;
};

// A library context with the legacy provider, for the 40-bit RC2 of the
// certificates' encryption, made once.
inline OSSL_LIB_CTX* SelfSignedTestContext() {
  static selfsigned::CryptoContext* context = new selfsigned::CryptoContext(*selfsigned::CryptoContext::New());
  return context->get();
}

// The walk's parts: the object identifiers it expects, and the checks of
// the pieces that recur.
namespace pkcs12_walk {

using namespace std::string_view_literals;

inline constexpr char kData[] = "1.2.840.113549.1.7.1";
inline constexpr char kEncryptedData[] = "1.2.840.113549.1.7.6";
inline constexpr char kRC2With40Bits[] = "1.2.840.113549.1.12.1.6";
inline constexpr char kTripleDES[] = "1.2.840.113549.1.12.1.3";
inline constexpr char kCertBag[] = "1.2.840.113549.1.12.10.1.3";
inline constexpr char kShroudedKeyBag[] = "1.2.840.113549.1.12.10.1.2";
inline constexpr char kX509Certificate[] = "1.2.840.113549.1.9.22.1";
inline constexpr char kLocalKeyId[] = "1.2.840.113549.1.9.21";
inline constexpr char kSha1[] = "1.3.14.3.2.26";
inline constexpr char kRsaEncryption[] = "1.2.840.113549.1.1.1";
inline constexpr char kSha256WithRsa[] = "1.2.840.113549.1.1.11";
inline constexpr char kKeyUsage[] = "2.5.29.15";

// SEQUENCE { SET { SEQUENCE { commonName, UTF8String "*" } } }: one RDN with
// one attribute.
inline constexpr std::string_view kStarName = "\x30\x0c\x31\x0a\x30\x08\x06\x03\x55\x04\x03\x0c\x01\x2a"sv;

inline std::time_t ParseTime(const Der& t) {
  const std::string s(t.content);
  std::tm tm{};
  std::size_t pos = 0;
  if (t.tag == 0x17 && s.size() == 13) {
    const int yy = std::stoi(s.substr(0, 2));
    tm.tm_year = (yy < 50 ? 2000 + yy : 1900 + yy) - 1900;
    pos = 2;
  } else if (t.tag == 0x18 && s.size() == 15) {
    tm.tm_year = std::stoi(s.substr(0, 4)) - 1900;
    pos = 4;
  } else {
    throw std::runtime_error("unexpected time " + s);
  }
  if (s.back() != 'Z') throw std::runtime_error("time not in UTC: " + s);
  tm.tm_mon = std::stoi(s.substr(pos, 2)) - 1;
  tm.tm_mday = std::stoi(s.substr(pos + 2, 2));
  tm.tm_hour = std::stoi(s.substr(pos + 4, 2));
  tm.tm_min = std::stoi(s.substr(pos + 6, 2));
  tm.tm_sec = std::stoi(s.substr(pos + 8, 2));
  return timegm(&tm);
}

// An AlgorithmIdentifier with NULL parameters.
inline void ExpectAlgorithm(const Der& alg, const char* oid) {
  ASSERT_EQ(alg.tag, 0x30);
  ASSERT_EQ(alg.size(), 2u);
  EXPECT_EQ(alg[0].oid(), oid);
  EXPECT_EQ(alg[1].encoding, "\x05\x00"sv);
}

// A PBE AlgorithmIdentifier: the OID and { salt, iterations }. Returns the
// salt.
inline std::string ExpectPbe(const Der& alg, const char* oid) {
  EXPECT_EQ(alg.tag, 0x30);
  EXPECT_EQ(alg.size(), 2u);
  EXPECT_EQ(alg[0].oid(), oid);
  const Der params = alg[1];
  EXPECT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].tag, 0x04);
  EXPECT_EQ(params[0].content.size(), 8u);
  EXPECT_EQ(params[1].encoding, "\x02\x02\x08\x00"sv);  // 2048 iterations
  return params[0].bytes();
}

// The attribute SET of a bag tied to the key: localKeyId alone, holding the
// SHA-1 of the certificate.
inline void ExpectLocalKeyId(const Der& attrs, const std::string& certDer) {
  ASSERT_EQ(attrs.tag, 0x31);
  ASSERT_EQ(attrs.size(), 1u);  // no friendlyName
  const Der attr = attrs[0];
  ASSERT_EQ(attr.size(), 2u);
  EXPECT_EQ(attr[0].oid(), kLocalKeyId);
  ASSERT_EQ(attr[1].tag, 0x31);
  ASSERT_EQ(attr[1].size(), 1u);
  ASSERT_EQ(attr[1][0].tag, 0x04);
  std::array<unsigned char, 20> sha1;
  unsigned int n = 0;
  ASSERT_EQ(EVP_Digest(certDer.data(), certDer.size(), sha1.data(), &n, EVP_sha1(), nullptr), 1);
  EXPECT_EQ(attr[1][0].content,
            std::string_view(reinterpret_cast<const char*>(sha1.data()), sha1.size()));
}

// Walks a certificate's DER: the fields, the key and the extension
// SelfSignedCertificate writes, and its signature by its own key.
inline void WalkCertificate(const std::string& der, WalkedPKCS12* w) {
  const Der cert = ParseDer(der);
  ASSERT_EQ(cert.tag, 0x30);
  ASSERT_EQ(cert.size(), 3u);
  const Der tbs = cert[0];
  // version, serial, signature, issuer, validity, subject, key, extensions:
  // no unique identifiers, nothing else.
  ASSERT_EQ(tbs.size(), 8u);
  EXPECT_EQ(tbs[0].tag, 0xA0);
  EXPECT_EQ(tbs[0].size(), 1u);
  EXPECT_EQ(tbs[0][0].encoding, "\x02\x01\x02"sv);  // v3

  const Der serial = tbs[1];
  ASSERT_EQ(serial.tag, 0x02);
  ASSERT_GE(serial.content.size(), 1u);
  ASSERT_LE(serial.content.size(), 17u);  // at most 128 bits, plus a sign byte
  const auto b0 = static_cast<unsigned char>(serial.content[0]);
  EXPECT_LT(b0, 0x80) << "negative serial";
  if (serial.content.size() > 1 && b0 == 0) {
    EXPECT_GE(static_cast<unsigned char>(serial.content[1]), 0x80) << "sign byte not needed";
  }
  if (serial.content.size() == 17) {
    EXPECT_EQ(b0, 0);
  }
  w->serial = serial.bytes();

  ExpectAlgorithm(tbs[2], kSha256WithRsa);
  EXPECT_EQ(tbs[3].encoding, kStarName);  // issuer
  EXPECT_EQ(tbs[5].encoding, kStarName);  // subject

  const Der validity = tbs[4];
  ASSERT_EQ(validity.size(), 2u);
  w->notBeforeTag = validity[0].tag;
  w->notAfterTag = validity[1].tag;
  w->notBeforeText = validity[0].bytes();
  w->notAfterText = validity[1].bytes();
  w->notBefore = ParseTime(validity[0]);
  w->notAfter = ParseTime(validity[1]);

  const Der spki = tbs[6];
  ASSERT_EQ(spki.size(), 2u);
  ExpectAlgorithm(spki[0], kRsaEncryption);
  ASSERT_EQ(spki[1].tag, 0x03);
  ASSERT_EQ(spki[1].content[0], '\0');
  const Der rsa = ParseDer(spki[1].content.substr(1));
  ASSERT_EQ(rsa.size(), 2u);
  ASSERT_EQ(rsa[0].content.size(), 257u);  // a 2048-bit modulus and its sign byte
  EXPECT_EQ(rsa[0].content[0], '\0');
  EXPECT_GE(static_cast<unsigned char>(rsa[0].content[1]), 0x80);
  EXPECT_EQ(rsa[1].content, "\x01\x00\x01"sv);  // 65537
  w->modulus = rsa[0].bytes();

  const Der extensions = tbs[7];
  ASSERT_EQ(extensions.tag, 0xA3);
  ASSERT_EQ(extensions.size(), 1u);
  ASSERT_EQ(extensions[0].size(), 1u);  // exactly one extension
  const Der usage = extensions[0][0];
  ASSERT_EQ(usage.size(), 3u);
  EXPECT_EQ(usage[0].oid(), kKeyUsage);
  EXPECT_EQ(usage[1].encoding, "\x01\x01\xff"sv);  // critical
  EXPECT_EQ(usage[2].tag, 0x04);
  EXPECT_EQ(usage[2].content, "\x03\x02\x05\x20"sv);  // keyEncipherment alone

  ExpectAlgorithm(cert[1], kSha256WithRsa);
  EXPECT_EQ(cert[2].tag, 0x03);
  EXPECT_EQ(cert[2].content.size(), 257u);

  // The signature is the new key's over the TBS.
  auto* p = reinterpret_cast<const unsigned char*>(der.data());
  ssl::OpenSSLPtr<X509, X509_free> x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_TRUE(x);
  EXPECT_EQ(X509_verify(x.get(), X509_get0_pubkey(x.get())), 1);
}

// Walks every element of a PKCS#12 file, decrypting with the given BMPString
// password by a key derivation done here, step by step.
inline void WalkPKCS12(const std::string& p12, const std::string& ucs2, WalkedPKCS12* w) {
  OSSL_LIB_CTX* ctx = SelfSignedTestContext();
  const Der pfx = ParseDer(p12);
  ASSERT_EQ(pfx.tag, 0x30);
  ASSERT_EQ(pfx.size(), 3u);
  EXPECT_EQ(pfx[0].encoding, "\x02\x01\x03"sv);  // version 3

  const Der authSafeInfo = pfx[1];
  ASSERT_EQ(authSafeInfo.size(), 2u);
  EXPECT_EQ(authSafeInfo[0].oid(), kData);
  ASSERT_EQ(authSafeInfo[1].tag, 0xA0);
  ASSERT_EQ(authSafeInfo[1].size(), 1u);
  ASSERT_EQ(authSafeInfo[1][0].tag, 0x04);
  const std::string_view authSafe = authSafeInfo[1][0].content;

  // macData: the iteration count 1 is the DEFAULT, which DER leaves out.
  const Der macData = pfx[2];
  ASSERT_EQ(macData.size(), 2u);
  ASSERT_EQ(macData[0].size(), 2u);
  ExpectAlgorithm(macData[0][0], kSha1);
  ASSERT_EQ(macData[0][1].tag, 0x04);
  ASSERT_EQ(macData[0][1].content.size(), 20u);
  ASSERT_EQ(macData[1].tag, 0x04);
  ASSERT_EQ(macData[1].content.size(), 8u);
  w->macSalt = macData[1].bytes();
  const std::string macKey = DeriveKey(ctx, ucs2, w->macSalt, 3, 1, 20);
  std::array<unsigned char, 20> mac;
  std::size_t macLength = 0;
  ASSERT_NE(EVP_Q_mac(ctx, "HMAC", nullptr, "SHA1", nullptr, macKey.data(), macKey.size(),
                      reinterpret_cast<const unsigned char*>(authSafe.data()), authSafe.size(),
                      mac.data(), mac.size(), &macLength),
            nullptr);
  EXPECT_EQ(macData[0][1].content,
            std::string_view(reinterpret_cast<const char*>(mac.data()), macLength));

  const Der safes = ParseDer(authSafe);
  ASSERT_EQ(safes.size(), 2u);

  // 1. The certificates, encrypted with 40-bit RC2.
  const Der encrypted = safes[0];
  ASSERT_EQ(encrypted.size(), 2u);
  EXPECT_EQ(encrypted[0].oid(), kEncryptedData);
  ASSERT_EQ(encrypted[1].tag, 0xA0);
  ASSERT_EQ(encrypted[1].size(), 1u);
  const Der encryptedData = encrypted[1][0];
  ASSERT_EQ(encryptedData.size(), 2u);
  EXPECT_EQ(encryptedData[0].encoding, "\x02\x01\x00"sv);
  const Der contentInfo = encryptedData[1];
  ASSERT_EQ(contentInfo.size(), 3u);
  EXPECT_EQ(contentInfo[0].oid(), kData);
  w->certSalt = ExpectPbe(contentInfo[1], kRC2With40Bits);
  ASSERT_EQ(contentInfo[2].tag, 0x80);
  const std::string certContents = PbeDecrypt(ctx, "RC2-40-CBC", 5, ucs2, w->certSalt,
                                                        2048, contentInfo[2].content);
  const Der certBags = ParseDer(certContents);
  ASSERT_EQ(certBags.size(), 2u);
  std::string certs[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Der bag = certBags[i];
    ASSERT_EQ(bag.size(), 3u);
    EXPECT_EQ(bag[0].oid(), kCertBag);
    ASSERT_EQ(bag[1].tag, 0xA0);
    ASSERT_EQ(bag[1].size(), 1u);
    const Der certBag = bag[1][0];
    ASSERT_EQ(certBag.size(), 2u);
    EXPECT_EQ(certBag[0].oid(), kX509Certificate);
    ASSERT_EQ(certBag[1].tag, 0xA0);
    ASSERT_EQ(certBag[1][0].tag, 0x04);
    certs[i] = certBag[1][0].bytes();
  }
  EXPECT_EQ(certs[0], certs[1]);
  w->certDer = certs[0];
  ExpectLocalKeyId(certBags[0][2], w->certDer);
  EXPECT_EQ(certBags[1][2].encoding, "\x31\x00"sv);  // the CA entry: an empty SET
  WalkCertificate(w->certDer, w);

  // 2. The key, in plain data, as a shrouded key bag.
  const Der data = safes[1];
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].oid(), kData);
  ASSERT_EQ(data[1].tag, 0xA0);
  ASSERT_EQ(data[1][0].tag, 0x04);
  const Der keyBags = ParseDer(data[1][0].content);
  ASSERT_EQ(keyBags.size(), 1u);
  const Der bag = keyBags[0];
  ASSERT_EQ(bag.size(), 3u);
  EXPECT_EQ(bag[0].oid(), kShroudedKeyBag);
  ASSERT_EQ(bag[1].tag, 0xA0);
  const Der shrouded = bag[1][0];
  ASSERT_EQ(shrouded.size(), 2u);
  w->keySalt = ExpectPbe(shrouded[0], kTripleDES);
  ASSERT_EQ(shrouded[1].tag, 0x04);
  ExpectLocalKeyId(bag[2], w->certDer);

  const std::string keyInfo = PbeDecrypt(ctx, "DES-EDE3-CBC", 24, ucs2, w->keySalt,
                                                   2048, shrouded[1].content);
  const Der pki = ParseDer(keyInfo);
  ASSERT_EQ(pki.size(), 3u);  // no attributes
  EXPECT_EQ(pki[0].encoding, "\x02\x01\x00"sv);
  ExpectAlgorithm(pki[1], kRsaEncryption);
  ASSERT_EQ(pki[2].tag, 0x04);
  const Der rsa = ParseDer(pki[2].content);
  ASSERT_EQ(rsa.size(), 9u);  // two primes: no otherPrimeInfos
  EXPECT_EQ(rsa[0].encoding, "\x02\x01\x00"sv);
  EXPECT_EQ(rsa[1].content, w->modulus);  // the certificate's key
  EXPECT_EQ(rsa[2].content, "\x01\x00\x01"sv);
  const auto bn = [](const Der& d) {
    return ssl::OpenSSLPtr<BIGNUM, BN_free>(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(d.content.data()),
                  static_cast<int>(d.content.size()), nullptr));
  };
  auto n = bn(rsa[1]), p = bn(rsa[4]), q = bn(rsa[5]);
  ssl::OpenSSLPtr<BIGNUM, BN_free> pq(BN_new());
  ssl::OpenSSLPtr<BN_CTX, BN_CTX_free> bnctx(BN_CTX_new());
  ASSERT_EQ(BN_mul(pq.get(), p.get(), q.get(), bnctx.get()), 1);
  EXPECT_EQ(BN_cmp(pq.get(), n.get()), 0);
  EXPECT_EQ(BN_num_bits(n.get()), 2048);
}

}  // namespace pkcs12_walk

using pkcs12_walk::WalkCertificate;
using pkcs12_walk::WalkPKCS12;

}  // namespace kv::testing

#endif  // KV_TESTING_PKCS12_WALK_H_
