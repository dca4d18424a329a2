#include "kvctl/client_certificate.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <vector>

#include "base/file.h"
#include "ssl/openssl_ptr.h"
#include "ssl/pem.h"

namespace kv::kvctl {
namespace {

using ssl::PEMBlock;
using ssl::PEMBlocks;

std::string TypeList(const std::vector<std::string>& types) {
  std::string s = "[";
  for (std::size_t i = 0; i < types.size(); ++i) s += (i ? " " : "") + types[i];
  return s + "]";
}

bool IsAcceptedKey(const EVP_PKEY* key) {
  return EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "EC") || EVP_PKEY_is_a(key, "ED25519");
}

// PKCS #1, then PKCS #8, then SEC 1.
ssl::EVPKeyPtr ParsePrivateKey(const std::string& der) {
  auto bytes = [&] { return reinterpret_cast<const unsigned char*>(der.data()); };
  long len = static_cast<long>(der.size());
  const unsigned char* p = bytes();
  if (EVP_PKEY* k = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, len)) return ssl::EVPKeyPtr(k);
  p = bytes();
  if (PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, len)) {
    ssl::EVPKeyPtr k(EVP_PKCS82PKEY(info));
    PKCS8_PRIV_KEY_INFO_free(info);
    if (k && IsAcceptedKey(k.get())) return k;
  }
  p = bytes();
  if (EVP_PKEY* k = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, len)) return ssl::EVPKeyPtr(k);
  return nullptr;
}

}  // namespace

Result<net::ClientCertificate> X509KeyPair(std::string_view certificate_pem, std::string_view key_pem) {
  net::ClientCertificate pair;
  std::vector<std::string> skipped;
  std::vector<PEMBlock> cert_blocks = PEMBlocks(certificate_pem);
  for (const PEMBlock& b : cert_blocks) {
    if (b.type != "CERTIFICATE") {
      skipped.push_back(b.type);
      continue;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(b.der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(b.der.size()));
    if (cert == nullptr) {
      ERR_clear_error();
      return Fail("x509: malformed certificate");
    }
    pair.chain.emplace_back(cert);
  }
  if (pair.chain.empty()) {
    if (cert_blocks.empty()) return Fail("tls: failed to find any PEM data in certificate input");
    return Fail(
        "tls: failed to find \"CERTIFICATE\" PEM block in certificate input after skipping PEM blocks of the "
        "following types: " +
        TypeList(skipped));
  }

  skipped.clear();
  std::vector<PEMBlock> key_blocks = PEMBlocks(key_pem);
  const PEMBlock* key_block = nullptr;
  for (const PEMBlock& b : key_blocks) {
    if (b.type == "PRIVATE KEY" || b.type.ends_with(" PRIVATE KEY")) {
      key_block = &b;
      break;
    }
    skipped.push_back(b.type);
  }
  if (key_block == nullptr) {
    if (key_blocks.empty()) return Fail("tls: failed to find any PEM data in key input");
    return Fail(
        "tls: failed to find PEM block with type ending in \"PRIVATE KEY\" in key input after skipping PEM blocks "
        "of the following types: " +
        TypeList(skipped));
  }
  pair.key = ParsePrivateKey(key_block->der);
  ERR_clear_error();
  if (!pair.key) return Fail("tls: failed to parse private key");
  if (X509_check_private_key(pair.chain[0].get(), pair.key.get()) != 1) {
    ERR_clear_error();
    return Fail("tls: private key does not match public key");
  }
  return pair;
}

Result<net::ClientCertificate> LoadX509KeyPair(const std::string& certificate_path, const std::string& key_path) {
  auto cert = ReadFile(certificate_path);
  if (!cert) return Fail(cert.error());
  auto key = ReadFile(key_path);
  if (!key) return Fail(key.error());
  return X509KeyPair(*cert, *key);
}

}  // namespace kv::kvctl
