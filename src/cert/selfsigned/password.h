// The password setting under which the certificate-creation tool seals its
// PKCS#12 output. Whoever opens such a file, the daemon included, uses the
// same setting.
#ifndef KV_CERT_SELFSIGNED_PASSWORD_H_
#define KV_CERT_SELFSIGNED_PASSWORD_H_

#include <string>
#include <string_view>

namespace kv::selfsigned {

// The environment variable holding the setting.
inline constexpr char kPasswordVariable[] = "KVCTL_PKCS12_PASSWORD";
inline constexpr std::string_view kDefaultPassword = "vawnk83";

// The value of KVCTL_PKCS12_PASSWORD when the variable is set (an empty value
// is the empty password), otherwise kDefaultPassword. It is a secret: never
// print or log it.
std::string PKCS12Password();

}  // namespace kv::selfsigned

#endif  // KV_CERT_SELFSIGNED_PASSWORD_H_
