// Owning pointers for the OpenSSL stacks a PKCS#12 file is made of: its
// safe contents (PKCS#7 items) and the bags inside them. Dropping one frees
// the stack and everything on it.
#ifndef KV_CERT_SELFSIGNED_PKCS12_STACKS_H_
#define KV_CERT_SELFSIGNED_PKCS12_STACKS_H_

#include <openssl/pkcs12.h>

#include <memory>

namespace kv::selfsigned {

struct BagsFree {
  void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const {
    sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free);
  }
};
using Bags = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagsFree>;

struct SafesFree {
  void operator()(STACK_OF(PKCS7) * s) const { sk_PKCS7_pop_free(s, PKCS7_free); }
};
using Safes = std::unique_ptr<STACK_OF(PKCS7), SafesFree>;

}  // namespace kv::selfsigned

#endif  // KV_CERT_SELFSIGNED_PKCS12_STACKS_H_
