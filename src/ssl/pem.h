// Reading PEM text through a memory BIO: its blocks, its certificates, its
// private key. Nothing here reports OpenSSL's errors: the end of the input
// reads as an error in OpenSSL, so each function leaves the thread's error
// queue empty and tells what it found by what it returns.
#ifndef KV_SSL_PEM_H_
#define KV_SSL_PEM_H_

#include <string>
#include <string_view>
#include <vector>

#include "ssl/openssl_ptr.h"

namespace kv::ssl {

// One PEM block: its type ("CERTIFICATE", "RSA PRIVATE KEY", ...) and its
// decoded bytes.
struct PEMBlock {
  std::string type;
  std::string der;
};

// Every PEM block of the text, in order; text between blocks is ignored, and
// reading stops at the first block that does not decode.
std::vector<PEMBlock> PEMBlocks(std::string_view pem);

// Every certificate of the text, in order; blocks of other types are
// skipped.
std::vector<X509Ptr> ReadCertificates(std::string_view pem);

// The first private key of the text (in any encoding OpenSSL reads
// unencrypted), or null when there is none.
EVPKeyPtr ReadPrivateKey(std::string_view pem);

}  // namespace kv::ssl

#endif  // KV_SSL_PEM_H_
