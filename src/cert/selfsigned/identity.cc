/*
 * Turns the DER bytes of a PKCS#12 file and its password into a private key, the certificate that
 * goes with it and the remaining certificates. The work has two phases. Under a private library
 * context, made the thread's default for a while, the MAC is checked and the bags are unpacked
 * into plain DER strings. Once the caller's default context is back, those strings are decoded
 * afresh, so the returned objects have no tie to the private context. Key and certificate are then
 * paired by key id or by public key, and the pair must match.
 */
#include "cert/selfsigned/identity.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>

#include <climits>
#include <optional>
#include <string>
#include <utility>

#include "base/secret.h"
#include "cert/selfsigned/bmp_string.h"
#include "cert/selfsigned/crypto_context.h"
#include "cert/selfsigned/pkcs12_stacks.h"

namespace kv::selfsigned {
namespace {

// Makes ctx the calling thread's default library context for the scope, so
// that the PKCS#12 calls without a context parameter decode in it.
class ScopedDefaultContext {
 public:
  explicit ScopedDefaultContext(OSSL_LIB_CTX* ctx) : previous_(OSSL_LIB_CTX_set0_default(ctx)) {}
  ~ScopedDefaultContext() {
    // OpenSSL returns the previous default, or null when the switch failed; in that case there is
    // nothing to restore.
    if (previous_ != nullptr) OSSL_LIB_CTX_set0_default(previous_);
  }
  ScopedDefaultContext(const ScopedDefaultContext&) = delete;
  ScopedDefaultContext& operator=(const ScopedDefaultContext&) = delete;
  bool ok() const { return previous_ != nullptr; }

 private:
  OSSL_LIB_CTX* previous_;
};

// What the file holds, as plain encodings that no library context owns.
struct Contents {
  // Empty means no key bag has been read yet; both the duplicate check and the final missing-key
  // check rely on this.
  SecretText key;  // PKCS #8 PrivateKeyInfo
  // Unset when the key bag has no usable localKeyId, which makes LoadPKCS12 pair by public key
  // instead.
  std::optional<std::string> keyId;
  struct Cert {
    std::string der;
    std::optional<std::string> keyId;
  };
  std::vector<Cert> certs;
};

// Copies the id out, because the attribute belongs to the bag and goes away with it. An attribute
// that is not an octet string counts as absent.
std::optional<std::string> localKeyId(const PKCS12_SAFEBAG* bag) {
  const ASN1_TYPE* id = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
  if (id == nullptr || id->type != V_ASN1_OCTET_STRING) return std::nullopt;
  const ASN1_OCTET_STRING* s = id->value.octet_string;
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<std::size_t>(ASN1_STRING_length(s)));
}

// Encodes in two passes: a null output pointer only measures, then the second call writes into a
// buffer already at its final size. The key bytes go straight into the SecretText, never through
// an ordinary string.
[[nodiscard]] Result<SecretText> encodeKey(const PKCS8_PRIV_KEY_INFO* p8) {
  SecretText out;
  const int n = i2d_PKCS8_PRIV_KEY_INFO(p8, nullptr);
  if (n <= 0) return Fail(OpenSSLError("pkcs12: reading the private key"));
  out.text().resize(static_cast<std::size_t>(n));
  // The encoder moves this pointer past what it wrote, so it must be a separate variable from the
  // buffer's start.
  auto* p = reinterpret_cast<unsigned char*>(out.text().data());
  if (i2d_PKCS8_PRIV_KEY_INFO(p8, &p) != n) {
    return Fail(OpenSSLError("pkcs12: reading the private key"));
  }
  return out;
}

[[nodiscard]] Result<std::string> encodeCert(const PKCS12_SAFEBAG* bag) {
  OpenSSLPtr<X509, X509_free> cert(PKCS12_SAFEBAG_get1_cert(bag));
  if (!cert) return Fail(OpenSSLError("pkcs12: reading a certificate"));
  const int n = i2d_X509(cert.get(), nullptr);
  if (n <= 0) return Fail(OpenSSLError("pkcs12: reading a certificate"));
  std::string der(static_cast<std::size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_X509(cert.get(), &p) != n) return Fail(OpenSSLError("pkcs12: reading a certificate"));
  return der;
}

[[nodiscard]] Result<void> addBag(const PKCS12_SAFEBAG* bag, const char* pass, int passlen, Contents* out) {
  switch (PKCS12_SAFEBAG_get_nid(bag)) {
    case NID_keyBag:
    case NID_pkcs8ShroudedKeyBag: {
      if (!out->key.text().empty()) return Fail("pkcs12: more than one private key");
      // Owns the key only in the shrouded case. A plain keyBag lends its key, which must not be
      // freed here, so p8 is a bare pointer to either one.
      OpenSSLPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> decrypted;
      const PKCS8_PRIV_KEY_INFO* p8 = nullptr;
      if (PKCS12_SAFEBAG_get_nid(bag) == NID_keyBag) {
        p8 = PKCS12_SAFEBAG_get0_p8inf(bag);
      } else {
        decrypted.reset(PKCS12_decrypt_skey(bag, pass, passlen));
        p8 = decrypted.get();
      }
      if (p8 == nullptr) return Fail(OpenSSLError("pkcs12: decrypting the private key"));
      auto key = encodeKey(p8);
      if (!key) return Fail(key.error());
      out->key = std::move(*key);
      out->keyId = localKeyId(bag);
      return {};
    }
    case NID_certBag: {
      if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) return {};
      auto der = encodeCert(bag);
      if (!der) return Fail(der.error());
      out->certs.push_back({std::move(*der), localKeyId(bag)});
      return {};
    }
    default:
      // Secrets, revocation lists and nested contents carry nothing an
      // identity needs.
      return {};
  }
}

// Checks the MAC and collects the bags. Runs with the private context as the
// thread's default.
[[nodiscard]] Result<Contents> readContents(std::string_view der, const char* pass, int passlen) {
  auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const auto* end = p + der.size();
  OpenSSLPtr<PKCS12, PKCS12_free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())));
  if (!p12) return Fail(OpenSSLError("pkcs12: decoding the file"));
  // The decoder leaves p just after the structure it read, so any gap before the end means extra
  // bytes follow the file.
  if (p != end) return Fail("pkcs12: decoding the file: trailing bytes");
  if (PKCS12_mac_present(p12.get()) != 1) return Fail("pkcs12: the file has no MAC");
  // Comes before any unpacking, so a wrong password is reported here as such and not as a decoding
  // error further on.
  if (PKCS12_verify_mac(p12.get(), pass, passlen) != 1) {
    ERR_clear_error();
    return Fail("pkcs12: MAC verification failed: wrong password or damaged file");
  }

  Safes safes(PKCS12_unpack_authsafes(p12.get()));
  if (!safes) return Fail(OpenSSLError("pkcs12: decoding the contents"));
  Contents contents;
  // Bags are gathered in file order and not paired yet, because certificates may come before the
  // key. A file from SelfSignedCertificate has an encrypted item with two certificate bags first,
  // then a plain item whose single key bag is itself encrypted.
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* safe = sk_PKCS7_value(safes.get(), i);
    Bags bags;
    switch (OBJ_obj2nid(safe->type)) {
      case NID_pkcs7_data:
        bags.reset(PKCS12_unpack_p7data(safe));
        break;
      case NID_pkcs7_encrypted:
        bags.reset(PKCS12_unpack_p7encdata(safe, pass, passlen));
        break;
      default:
        return Fail("pkcs12: unsupported content type");
    }
    if (!bags) return Fail(OpenSSLError("pkcs12: decoding the contents"));
    for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j) {
      auto added = addBag(sk_PKCS12_SAFEBAG_value(bags.get(), j), pass, passlen, &contents);
      if (!added) return Fail(added.error());
    }
  }
  if (contents.key.text().empty()) return Fail("pkcs12: the file holds no private key");
  return contents;
}

// Decodes in whichever context is the thread's default, so it must run after the private context's
// scope has ended.
[[nodiscard]] Result<OpenSSLPtr<X509, X509_free>> decodeCert(const std::string& der) {
  auto* p = reinterpret_cast<const unsigned char*>(der.data());
  OpenSSLPtr<X509, X509_free> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return Fail(OpenSSLError("pkcs12: reading a certificate"));
  return cert;
}

}  // namespace

Result<Identity> LoadPKCS12(std::string_view der, std::string_view password) {
  ErrorQueueGuard errors;
  // Only the check matters here: the converted text is not used, and OpenSSL receives the UTF-8
  // bytes and converts them itself.
  auto bmp = BMPString(password);
  if (!bmp) return Fail(bmp.error());
  if (password.size() > static_cast<std::size_t>(INT_MAX / 2)) {
    return Fail("pkcs12: password too long");
  }
  if (der.size() > static_cast<std::size_t>(LONG_MAX)) return Fail("pkcs12: file too large");
  // A null pointer would mean "no password" rather than the empty one.
  const char* pass = password.empty() ? "" : password.data();
  const int passlen = static_cast<int>(password.size());

  // Declared outside the block because the plain encodings must outlive the private context.
  Result<Contents> contents = Fail("pkcs12: no contents");
  {
    auto context = CryptoContext::New();
    if (!context) return Fail(context.error());
    // Declared after context, so it is destroyed first: the caller's default is restored before
    // the private context is freed.
    ScopedDefaultContext scope(context->get());
    if (!scope.ok()) return Fail(OpenSSLError("pkcs12: selecting the library context"));
    contents = readContents(der, pass, passlen);
    // Everything made under the private context is gone before it is.
  }
  if (!contents) return Fail(contents.error());

  // From here on the caller's default context decodes the plain encodings.
  Identity identity;
  {
    auto* p = reinterpret_cast<const unsigned char*>(contents->key.text().data());
    OpenSSLPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> p8(d2i_PKCS8_PRIV_KEY_INFO(
        nullptr, &p, static_cast<long>(contents->key.text().size())));
    if (!p8) return Fail(OpenSSLError("pkcs12: reading the private key"));
    identity.key.reset(EVP_PKCS82PKEY(p8.get()));
    if (!identity.key) return Fail(OpenSSLError("pkcs12: reading the private key"));
  }

  std::vector<OpenSSLPtr<X509, X509_free>> certs;
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < contents->certs.size(); ++i) {
    auto cert = decodeCert(contents->certs[i].der);
    if (!cert) return Fail(cert.error());
    certs.push_back(std::move(*cert));
    // The first certificate with the key's id wins. Without the test that the key has an id, two
    // absent ids would compare equal and pair unrelated entries.
    if (!chosen && contents->keyId && contents->certs[i].keyId == contents->keyId) chosen = i;
  }
  // Tried only when the key has no id. A key whose id matches no certificate fails below, even if
  // some certificate has its public key.
  if (!chosen && !contents->keyId) {
    for (std::size_t i = 0; i < certs.size() && !chosen; ++i) {
      if (X509_check_private_key(certs[i].get(), identity.key.get()) == 1) chosen = i;
    }
    // Each mismatch in the search may queue an error, though it is an expected result.
    ERR_clear_error();
  }
  if (!chosen) return Fail("pkcs12: no certificate for the private key");
  // An id is only a label in the file, so a pair found through it still has to be proved by
  // comparing public keys.
  if (X509_check_private_key(certs[*chosen].get(), identity.key.get()) != 1) {
    return Fail("pkcs12: the certificate does not match the private key");
  }
  // With SelfSignedCertificate's file, entry 0 carries the id and becomes the certificate, while
  // entry 1, the copy without one, goes to authorities.
  for (std::size_t i = 0; i < certs.size(); ++i) {
    if (i == *chosen) {
      identity.certificate = std::move(certs[i]);
    } else {
      identity.authorities.push_back(std::move(certs[i]));
    }
  }
  return identity;
}

}  // namespace kv::selfsigned
