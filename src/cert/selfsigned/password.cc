/*
 * Reads the password from the environment; only an unset variable selects the default.
 */
#include "cert/selfsigned/password.h"

#include <cstdlib>

namespace kv::selfsigned {

std::string PKCS12Password() {
  const char* value = std::getenv(kPasswordVariable);
  return value != nullptr ? std::string(value) : std::string(kDefaultPassword);
}

}  // namespace kv::selfsigned
