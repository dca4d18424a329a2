// A new RSA key with a self-signed certificate for it, sealed in one
// password-protected PKCS#12 file.
#ifndef KV_CERT_SELFSIGNED_SELFSIGNED_H_
#define KV_CERT_SELFSIGNED_SELFSIGNED_H_

#include <openssl/asn1.h>

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ssl/openssl_ptr.h"

namespace kv::selfsigned {

using ssl::OpenSSLPtr;

// Makes a fresh RSA-2048 key (two primes, exponent 65537) and a certificate
// for it: a random 128-bit serial, subject and issuer commonName "*",
// valid from now for years × 365 days, one critical keyUsage extension with
// keyEncipherment alone, signed with SHA-256 and RSA. Returns the DER bytes of
// a PKCS#12 file sealed with the password:
//   - version 3;
//   - the certificate with its localKeyId, then the same certificate again
//     as the one CA entry (with an empty attribute set), encrypted with
//     pbeWithSHAAnd40BitRC2-CBC;
//   - the private key as a pkcs8ShroudedKeyBag encrypted with
//     pbeWithSHAAnd3-KeyTripleDES-CBC, with its localKeyId (the SHA-1 of the
//     certificate's DER), in an unencrypted SafeContents;
//   - an HMAC-SHA1 over the content, 1 iteration.
// Both encryptions use 2048 iterations; every salt is 8 fresh random bytes.
// All randomness comes from a generator seeded by the operating system.
// years must be at least 0 and keep the end of validity within year 9999.
// The password is UTF-8 text; a character beyond U+FFFF fails with
// "pkcs12: string contains characters that cannot be encoded in UCS-2".
[[nodiscard]] Result<std::string> SelfSignedCertificate(std::int64_t years, std::string_view password);

namespace internal {

// SelfSignedCertificate with the start of validity given.
[[nodiscard]] Result<std::string> SelfSignedCertificateAt(std::int64_t years, std::string_view password,
                                                          std::time_t now);

// The certificate serial number for 16 random bytes read as a big-endian
// unsigned integer (the whole range [0, 2^128), always non-negative).
OpenSSLPtr<ASN1_INTEGER, ASN1_INTEGER_free> SerialNumber(std::span<const unsigned char, 16> bytes);

}  // namespace internal

}  // namespace kv::selfsigned

#endif  // KV_CERT_SELFSIGNED_SELFSIGNED_H_
