// Owning pointers for OpenSSL objects, one family for the whole project:
// OpenSSLPtr<X509, X509_free> frees the object with the library's own
// function. The common ones have names of their own.
#ifndef KV_SSL_OPENSSL_PTR_H_
#define KV_SSL_OPENSSL_PTR_H_

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace kv::ssl {

template <auto Free>
struct OpenSSLFree {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

template <typename T, auto Free>
using OpenSSLPtr = std::unique_ptr<T, OpenSSLFree<Free>>;

using X509Ptr = OpenSSLPtr<X509, X509_free>;
using EVPKeyPtr = OpenSSLPtr<EVP_PKEY, EVP_PKEY_free>;
using SSLCtxPtr = OpenSSLPtr<SSL_CTX, SSL_CTX_free>;
using SSLPtr = OpenSSLPtr<SSL, SSL_free>;
using X509StorePtr = OpenSSLPtr<X509_STORE, X509_STORE_free>;
using BIOPtr = OpenSSLPtr<BIO, BIO_free_all>;

}  // namespace kv::ssl

#endif  // KV_SSL_OPENSSL_PTR_H_
