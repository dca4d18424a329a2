// Test support: a small strict DER reader to walk encodings by hand, and the
// PKCS#12 key derivation and decryption done step by step, so the tests check
// the files independently of the code that wrote them.
#ifndef KV_TESTING_DER_READER_H_
#define KV_TESTING_DER_READER_H_

#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kv::testing {

// One DER element. Malformed input throws, which fails the test.
struct Der {
  unsigned char tag = 0;
  std::string_view content;
  std::string_view encoding;  // tag, length and content

  std::vector<Der> children() const;
  Der operator[](std::size_t i) const {
    auto all = children();
    if (i >= all.size()) throw std::runtime_error("DER: no child " + std::to_string(i));
    return all[i];
  }
  std::size_t size() const { return children().size(); }
  std::string oid() const;
  std::string bytes() const { return std::string(content); }
};

// Reads the element at the front of *in (single-byte tags, definite lengths
// in their shortest form) and advances past it.
inline Der ReadDer(std::string_view* in) {
  const std::string_view start = *in;
  auto take = [&]() -> unsigned char {
    if (in->empty()) throw std::runtime_error("DER: truncated");
    const auto b = static_cast<unsigned char>(in->front());
    in->remove_prefix(1);
    return b;
  };
  Der d;
  d.tag = take();
  if ((d.tag & 0x1F) == 0x1F) throw std::runtime_error("DER: multi-byte tag");
  std::size_t len = take();
  if (len == 0x80) throw std::runtime_error("DER: indefinite length");
  if (len > 0x80) {
    const std::size_t n = len & 0x7F;
    if (n > 4) throw std::runtime_error("DER: length too long");
    len = 0;
    for (std::size_t i = 0; i < n; ++i) len = (len << 8) | take();
    if (len < 0x80 || (n > 1 && (len >> (8 * (n - 1))) == 0)) {
      throw std::runtime_error("DER: length not in shortest form");
    }
  }
  if (in->size() < len) throw std::runtime_error("DER: content truncated");
  d.content = in->substr(0, len);
  in->remove_prefix(len);
  d.encoding = start.substr(0, start.size() - in->size());
  return d;
}

// The single element that makes up all of der.
inline Der ParseDer(std::string_view der) {
  Der d = ReadDer(&der);
  if (!der.empty()) throw std::runtime_error("DER: trailing bytes");
  return d;
}

inline std::vector<Der> Der::children() const {
  std::vector<Der> out;
  std::string_view rest = content;
  while (!rest.empty()) out.push_back(ReadDer(&rest));
  return out;
}

inline std::string Der::oid() const {
  if (tag != 0x06 || content.empty()) throw std::runtime_error("DER: not an OBJECT IDENTIFIER");
  std::vector<std::uint64_t> arcs;
  std::uint64_t v = 0;
  for (unsigned char b : content) {
    v = (v << 7) | (b & 0x7F);
    if ((b & 0x80) == 0) {
      arcs.push_back(v);
      v = 0;
    }
  }
  std::string s = arcs[0] < 80 ? std::to_string(arcs[0] / 40) + "." + std::to_string(arcs[0] % 40)
                               : "2." + std::to_string(arcs[0] - 80);
  for (std::size_t i = 1; i < arcs.size(); ++i) s += "." + std::to_string(arcs[i]);
  return s;
}

// A password as the PKCS#12 key derivation takes it, written out by hand:
// big-endian UTF-16 code units and two zero bytes.
inline std::string Ucs2(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c >> 8));
    out.push_back(static_cast<char>(c & 0xFF));
  }
  out.append(2, '\0');
  return out;
}

// The PKCS#12 key derivation with SHA-1 (id 1 key, 2 IV, 3 MAC key).
inline std::string DeriveKey(OSSL_LIB_CTX* ctx, const std::string& ucs2, std::string_view salt,
                             int id, int iterations, int n) {
  std::string out(static_cast<std::size_t>(n), '\0');
  std::string pass = ucs2;
  std::string s(salt);
  if (PKCS12_key_gen_uni_ex(reinterpret_cast<unsigned char*>(pass.data()),
                            static_cast<int>(pass.size()),
                            reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(s.size()),
                            id, iterations, n, reinterpret_cast<unsigned char*>(out.data()),
                            EVP_sha1(), ctx, nullptr) != 1) {
    throw std::runtime_error("key derivation failed");
  }
  return out;
}

// Decrypts a PKCS#12 PBE ciphertext (cipher by name, with its key length).
inline std::string PbeDecrypt(OSSL_LIB_CTX* ctx, const char* cipherName, int keyLength,
                              const std::string& ucs2, std::string_view salt, int iterations,
                              std::string_view ciphertext) {
  const std::string key = DeriveKey(ctx, ucs2, salt, 1, iterations, keyLength);
  const std::string iv = DeriveKey(ctx, ucs2, salt, 2, iterations, 8);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(ctx, cipherName, nullptr);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  std::string out(ciphertext.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  const bool ok =
      cipher != nullptr && c != nullptr &&
      EVP_DecryptInit_ex2(c, cipher, nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_set_key_length(c, keyLength) == 1 &&
      EVP_DecryptInit_ex2(c, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                          reinterpret_cast<const unsigned char*>(iv.data()), nullptr) == 1 &&
      EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &n1,
                        reinterpret_cast<const unsigned char*>(ciphertext.data()),
                        static_cast<int>(ciphertext.size())) == 1 &&
      EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(c);
  EVP_CIPHER_free(cipher);
  if (!ok) throw std::runtime_error(std::string("decryption with ") + cipherName + " failed");
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

}  // namespace kv::testing

#endif  // KV_TESTING_DER_READER_H_
