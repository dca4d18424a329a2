// A C++ program linked with OpenSSL (libssl and libcrypto) and nothing else:
// the peer of kvctl's start-up. It prints one line with OpenSSL's version
// and exits, without initialising anything of OpenSSL on purpose.
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <iostream>

int main() {
  // A reference into libssl, so that it stays among the libraries loaded.
  SSL_CTX* (*volatile ssl_ctx_new)(const SSL_METHOD*) = &SSL_CTX_new;
  const bool have_ssl = ssl_ctx_new != nullptr;
  std::cout << "hello " << OpenSSL_version(OPENSSL_VERSION) << (have_ssl ? "\n" : "?\n");
  return 0;
}
