#include "ssl/pem.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace kv::ssl {
namespace {

// A read-only BIO over the text; null for empty text.
BIOPtr MemoryBIO(std::string_view text) {
  if (text.empty()) return nullptr;
  return BIOPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

}  // namespace

std::vector<PEMBlock> PEMBlocks(std::string_view pem) {
  std::vector<PEMBlock> blocks;
  BIOPtr bio = MemoryBIO(pem);
  if (!bio) return blocks;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) break;
    blocks.push_back(PEMBlock{name, std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(len))});
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();  // the end of the input reads as "no start line"
  return blocks;
}

std::vector<X509Ptr> ReadCertificates(std::string_view pem) {
  std::vector<X509Ptr> certificates;
  BIOPtr bio = MemoryBIO(pem);
  if (!bio) return certificates;
  while (X509* c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certificates.emplace_back(c);
  ERR_clear_error();
  return certificates;
}

EVPKeyPtr ReadPrivateKey(std::string_view pem) {
  BIOPtr bio = MemoryBIO(pem);
  if (!bio) return nullptr;
  EVPKeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  return key;
}

}  // namespace kv::ssl
