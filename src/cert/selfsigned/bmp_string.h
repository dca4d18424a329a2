// PKCS#12 passwords enter the key derivation as a BMPString: each character
// as one big-endian 16-bit code unit, then two zero bytes.
#ifndef KV_CERT_SELFSIGNED_BMP_STRING_H_
#define KV_CERT_SELFSIGNED_BMP_STRING_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace kv::selfsigned {

inline constexpr std::string_view kNotUCS2 =
    "pkcs12: string contains characters that cannot be encoded in UCS-2";
inline constexpr std::string_view kNotUTF8 = "pkcs12: password is not valid UTF-8";

// The BMPString form of a UTF-8 text ("" gives the two zero bytes alone).
// Fails with kNotUCS2 for a character beyond U+FFFF and with kNotUTF8 for
// bytes that are not UTF-8.
[[nodiscard]] Result<std::string> BMPString(std::string_view text);

}  // namespace kv::selfsigned

#endif  // KV_CERT_SELFSIGNED_BMP_STRING_H_
