#include "cert/selfsigned/selfsigned.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <climits>

#include "cert/selfsigned/bmp_string.h"
#include "cert/selfsigned/crypto_context.h"
#include "cert/selfsigned/pkcs12_stacks.h"

namespace kv::selfsigned {
namespace {

constexpr int kKeyBits = 2048;
constexpr int kIterations = 2048;
constexpr int kMacIterations = 1;
constexpr int kSaltLength = 8;
constexpr std::int64_t kSecondsPerYear = 365LL * 24 * 60 * 60;
// 9999-12-31T23:59:59Z, the last instant a GeneralizedTime can hold.
constexpr std::int64_t kLastInstant = 253402300799;

using Key = OpenSSLPtr<EVP_PKEY, EVP_PKEY_free>;
using Certificate = OpenSSLPtr<X509, X509_free>;
using Bag = OpenSSLPtr<PKCS12_SAFEBAG, PKCS12_SAFEBAG_free>;
using Salt = std::array<unsigned char, kSaltLength>;
using KeyId = std::array<unsigned char, 20>;

// The password as the PKCS#12 calls take it. OpenSSL turns UTF-8 into
// UTF-16 itself, which for the text BMPString() accepted (no character
// beyond U+FFFF) is exactly the BMPString. A null pointer would mean "no
// password" rather than the empty one, so the empty password is passed as "".
struct Password {
  const char* data;
  int size;
};

[[nodiscard]] Result<Key> newKey(OSSL_LIB_CTX* ctx) {
  OpenSSLPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> gen(EVP_PKEY_CTX_new_from_name(ctx, "RSA", nullptr));
  OpenSSLPtr<BIGNUM, BN_free> exponent(BN_new());
  EVP_PKEY* key = nullptr;
  if (!gen || !exponent || BN_set_word(exponent.get(), RSA_F4) != 1 ||
      EVP_PKEY_keygen_init(gen.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(gen.get(), kKeyBits) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_primes(gen.get(), 2) <= 0 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(gen.get(), exponent.get()) <= 0 ||
      EVP_PKEY_generate(gen.get(), &key) <= 0) {
    return Fail(OpenSSLError("selfsigned: generating the RSA key"));
  }
  return Key(key);
}

[[nodiscard]] Result<Salt> newSalt(OSSL_LIB_CTX* ctx) {
  Salt salt;
  if (RAND_bytes_ex(ctx, salt.data(), salt.size(), 0) != 1) {
    return Fail(OpenSSLError("selfsigned: reading random bytes"));
  }
  return salt;
}

template <typename T, int (*Encode)(const T*, unsigned char**)>
[[nodiscard]] Result<std::string> derOf(const T* value, std::string_view what) {
  const int n = Encode(value, nullptr);
  if (n <= 0) return Fail(OpenSSLError(std::string("selfsigned: encoding the ") + std::string(what)));
  std::string der(static_cast<std::size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  if (Encode(value, &p) != n) {
    return Fail(OpenSSLError(std::string("selfsigned: encoding the ") + std::string(what)));
  }
  return der;
}

// Steps 2 to 5 of the certificate: the template filled in and signed.
[[nodiscard]] Result<Certificate> newCertificate(OSSL_LIB_CTX* ctx, EVP_PKEY* key, std::time_t notBefore,
                                                 std::time_t notAfter) {
  const auto fail = [] { return Fail(OpenSSLError("selfsigned: creating the certificate")); };

  std::array<unsigned char, 16> serialBytes;
  if (RAND_bytes_ex(ctx, serialBytes.data(), serialBytes.size(), 0) != 1) {
    return Fail(OpenSSLError("selfsigned: reading random bytes"));
  }
  auto serial = internal::SerialNumber(serialBytes);
  if (!serial) return fail();

  Certificate cert(X509_new_ex(ctx, nullptr));
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      X509_set_serialNumber(cert.get(), serial.get()) != 1) {
    return fail();
  }

  // commonName "*" alone; '*' is outside the PrintableString alphabet, so the
  // value is a UTF8String.
  OpenSSLPtr<X509_NAME, X509_NAME_free> name(X509_NAME_new());
  static constexpr unsigned char kCommonName[] = "*";
  if (!name ||
      X509_NAME_add_entry_by_NID(name.get(), NID_commonName, V_ASN1_UTF8STRING, kCommonName, 1,
                                 -1, 0) != 1 ||
      X509_set_subject_name(cert.get(), name.get()) != 1 ||
      X509_set_issuer_name(cert.get(), name.get()) != 1) {
    return fail();
  }

  // ASN1_TIME_set writes UTCTime for 1950 to 2049 and GeneralizedTime
  // otherwise, at one-second precision.
  if (ASN1_TIME_set(X509_getm_notBefore(cert.get()), notBefore) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(cert.get()), notAfter) == nullptr ||
      X509_set_pubkey(cert.get(), key) != 1) {
    return fail();
  }

  OpenSSLPtr<ASN1_BIT_STRING, ASN1_BIT_STRING_free> usage(ASN1_BIT_STRING_new());
  constexpr int kKeyEnciphermentBit = 2;
  if (!usage || ASN1_BIT_STRING_set_bit(usage.get(), kKeyEnciphermentBit, 1) != 1 ||
      X509_add1_ext_i2d(cert.get(), NID_key_usage, usage.get(), /*crit=*/1, X509V3_ADD_DEFAULT) !=
          1) {
    return fail();
  }

  OpenSSLPtr<EVP_MD, EVP_MD_free> sha256(EVP_MD_fetch(ctx, "SHA256", nullptr));
  if (!sha256 || X509_sign(cert.get(), key, sha256.get()) <= 0) {
    return Fail(OpenSSLError("selfsigned: signing the certificate"));
  }
  return cert;
}

// Step 6: the signed certificate read back from its encoding.
[[nodiscard]] Result<Certificate> reparse(OSSL_LIB_CTX* ctx, const std::string& der) {
  X509* parsed = X509_new_ex(ctx, nullptr);
  if (parsed == nullptr) return Fail(OpenSSLError("selfsigned: parsing the certificate"));
  auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const auto* end = p + der.size();
  // d2i_X509 frees the object when it fails.
  if (d2i_X509(&parsed, &p, static_cast<long>(der.size())) == nullptr) {
    return Fail(OpenSSLError("selfsigned: parsing the certificate"));
  }
  Certificate cert(parsed);
  if (p != end) return Fail("selfsigned: parsing the certificate: trailing bytes");
  return cert;
}

// A certBag for the certificate: tied to the key by the localKeyId
// attribute, or (as the CA entry) with an attribute set that has no member.
[[nodiscard]] Result<Bag> certBag(X509* cert, KeyId keyId, bool tiedToKey) {
  const auto fail = [] { return Fail(OpenSSLError("selfsigned: building a certificate bag")); };
  Bag bag(PKCS12_SAFEBAG_create_cert(cert));
  if (!bag || PKCS12_add_localkeyid(bag.get(), keyId.data(), static_cast<int>(keyId.size())) != 1) {
    return fail();
  }
  if (!tiedToKey) {
    // The library offers no call that makes an empty attribute set, but it
    // writes the set a bag holds even when the set has no member: the
    // attribute added above made the set, and taking it out leaves it empty.
    auto* attrs = const_cast<STACK_OF(X509_ATTRIBUTE)*>(PKCS12_SAFEBAG_get0_attrs(bag.get()));
    if (attrs == nullptr || sk_X509_ATTRIBUTE_num(attrs) != 1) {
      return Fail("selfsigned: building a certificate bag: unexpected attributes");
    }
    X509_ATTRIBUTE_free(sk_X509_ATTRIBUTE_pop(attrs));
  }
  return bag;
}

[[nodiscard]] Result<Bag> keyBag(OSSL_LIB_CTX* ctx, EVP_PKEY* key, Password password, KeyId keyId) {
  OpenSSLPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> p8(EVP_PKEY2PKCS8(key));
  if (!p8) return Fail(OpenSSLError("selfsigned: encoding the private key"));
  auto salt = newSalt(ctx);
  if (!salt) return Fail(salt.error());
  Bag bag(PKCS12_SAFEBAG_create_pkcs8_encrypt_ex(NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                                 password.data, password.size, salt->data(),
                                                 kSaltLength, kIterations, p8.get(), ctx, nullptr));
  if (!bag ||
      PKCS12_add_localkeyid(bag.get(), keyId.data(), static_cast<int>(keyId.size())) != 1) {
    return Fail(OpenSSLError("selfsigned: encrypting the private key"));
  }
  return bag;
}

bool push(STACK_OF(PKCS12_SAFEBAG) * bags, Bag bag) {
  if (sk_PKCS12_SAFEBAG_push(bags, bag.get()) <= 0) return false;
  bag.release();
  return true;
}

// Step 7: the PKCS#12 file around the certificate and the key.
[[nodiscard]] Result<std::string> sealPKCS12(OSSL_LIB_CTX* ctx, X509* cert, const std::string& certDer,
                                             EVP_PKEY* key, Password password) {
  KeyId keyId;
  std::size_t keyIdSize = 0;
  if (EVP_Q_digest(ctx, "SHA1", nullptr, certDer.data(), certDer.size(), keyId.data(),
                   &keyIdSize) != 1 ||
      keyIdSize != keyId.size()) {
    return Fail(OpenSSLError("selfsigned: hashing the certificate"));
  }

  Bags certBags(sk_PKCS12_SAFEBAG_new_null());
  Bags keyBags(sk_PKCS12_SAFEBAG_new_null());
  if (!certBags || !keyBags) return Fail(OpenSSLError("selfsigned: building the bags"));
  auto ownBag = certBag(cert, keyId, /*tiedToKey=*/true);
  if (!ownBag) return Fail(ownBag.error());
  auto caBag = certBag(cert, keyId, /*tiedToKey=*/false);
  if (!caBag) return Fail(caBag.error());
  auto privateBag = keyBag(ctx, key, password, keyId);
  if (!privateBag) return Fail(privateBag.error());
  if (!push(certBags.get(), std::move(*ownBag)) || !push(certBags.get(), std::move(*caBag)) ||
      !push(keyBags.get(), std::move(*privateBag))) {
    return Fail(OpenSSLError("selfsigned: building the bags"));
  }

  auto certSalt = newSalt(ctx);
  if (!certSalt) return Fail(certSalt.error());
  OpenSSLPtr<PKCS7, PKCS7_free> encrypted(PKCS12_pack_p7encdata_ex(
      NID_pbe_WithSHA1And40BitRC2_CBC, password.data, password.size, certSalt->data(),
      kSaltLength, kIterations, certBags.get(), ctx, nullptr));
  if (!encrypted) return Fail(OpenSSLError("selfsigned: encrypting the certificates"));
  OpenSSLPtr<PKCS7, PKCS7_free> plain(PKCS12_pack_p7data(keyBags.get()));
  if (!plain) return Fail(OpenSSLError("selfsigned: packing the key bag"));

  Safes safes(sk_PKCS7_new_null());
  if (!safes || sk_PKCS7_push(safes.get(), encrypted.get()) <= 0) {
    return Fail(OpenSSLError("selfsigned: packing the contents"));
  }
  encrypted.release();
  if (sk_PKCS7_push(safes.get(), plain.get()) <= 0) {
    return Fail(OpenSSLError("selfsigned: packing the contents"));
  }
  plain.release();

  OpenSSLPtr<PKCS12, PKCS12_free> p12(
      PKCS12_add_safes_ex(safes.get(), NID_pkcs7_data, ctx, nullptr));
  if (!p12) return Fail(OpenSSLError("selfsigned: packing the contents"));
  auto macSalt = newSalt(ctx);
  if (!macSalt) return Fail(macSalt.error());
  // Only the type of the digest is taken from EVP_sha1(); the MAC is computed
  // in the file's own library context.
  if (PKCS12_set_mac(p12.get(), password.data, password.size, macSalt->data(), kSaltLength,
                     kMacIterations, EVP_sha1()) != 1) {
    return Fail(OpenSSLError("selfsigned: computing the MAC"));
  }
  return derOf<PKCS12, i2d_PKCS12>(p12.get(), "PKCS#12 file");
}

}  // namespace

namespace internal {

OpenSSLPtr<ASN1_INTEGER, ASN1_INTEGER_free> SerialNumber(std::span<const unsigned char, 16> bytes) {
  // BN_bin2bn reads the bytes as an unsigned number; the DER encoder puts a
  // zero byte in front when the top bit is set, so the INTEGER stays
  // positive over the whole range.
  OpenSSLPtr<BIGNUM, BN_free> n(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  if (!n) return nullptr;
  return OpenSSLPtr<ASN1_INTEGER, ASN1_INTEGER_free>(BN_to_ASN1_INTEGER(n.get(), nullptr));
}

Result<std::string> SelfSignedCertificateAt(std::int64_t years, std::string_view password,
                                            std::time_t now) {
  ErrorQueueGuard errors;

  // Inputs are checked before any costly work.
  auto bmp = BMPString(password);
  if (!bmp) return Fail(bmp.error());
  if (password.size() > static_cast<std::size_t>(INT_MAX / 2)) {
    return Fail("selfsigned: password too long");
  }
  const Password pass{password.empty() ? "" : password.data(), static_cast<int>(password.size())};
  if (years < 0 || now > kLastInstant || years > (kLastInstant - now) / kSecondsPerYear) {
    return Fail("selfsigned: validity of " + std::to_string(years) + " years is out of range");
  }
  const std::time_t notAfter = now + static_cast<std::time_t>(years * kSecondsPerYear);

  auto context = CryptoContext::New();
  if (!context) return Fail(context.error());
  OSSL_LIB_CTX* ctx = context->get();

  auto key = newKey(ctx);
  if (!key) return Fail(key.error());
  auto signedCert = newCertificate(ctx, key->get(), now, notAfter);
  if (!signedCert) return Fail(signedCert.error());
  auto der = derOf<X509, i2d_X509>(signedCert->get(), "certificate");
  if (!der) return Fail(der.error());
  auto cert = reparse(ctx, *der);
  if (!cert) return Fail(cert.error());
  return sealPKCS12(ctx, cert->get(), *der, key->get(), pass);
}

}  // namespace internal

Result<std::string> SelfSignedCertificate(std::int64_t years, std::string_view password) {
  return internal::SelfSignedCertificateAt(years, password, std::time(nullptr));
}

}  // namespace kv::selfsigned
