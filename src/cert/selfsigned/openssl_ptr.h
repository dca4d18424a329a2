// Owning pointers for OpenSSL objects: OpenSSLPtr<X509, X509_free> frees the
// object with the library's own function.
#ifndef KV_CERT_SELFSIGNED_OPENSSL_PTR_H_
#define KV_CERT_SELFSIGNED_OPENSSL_PTR_H_

#include <memory>

namespace kv::selfsigned {

template <auto Free>
struct OpenSSLFree {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

template <typename T, auto Free>
using OpenSSLPtr = std::unique_ptr<T, OpenSSLFree<Free>>;

}  // namespace kv::selfsigned

#endif  // KV_CERT_SELFSIGNED_OPENSSL_PTR_H_
