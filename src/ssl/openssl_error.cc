#include "ssl/openssl_error.h"

#include <openssl/err.h>

namespace kv::ssl {

std::string OpenSSLErrorText(std::string_view fallback) {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? std::string(fallback) : text;
}

}  // namespace kv::ssl
