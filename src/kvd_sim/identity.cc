#include "kvd_sim/identity.h"

#include <openssl/rand.h>

#include "base/ascii.h"
#include "base/file.h"
#include "cert/selfsigned/identity.h"
#include "cert/selfsigned/selfsigned.h"
#include "ssl/pem.h"

namespace kv::kvdsim {

Result<ServerIdentity> MakeIdentity() {
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1) return Fail("cannot make a password");
  std::string password;
  for (unsigned char b : random) ascii::AppendHex(&password, b);
  auto p12 = selfsigned::SelfSignedCertificate(1, password);
  if (!p12) return Fail(Wrap("self-signed certificate: ", p12.error()));
  auto opened = selfsigned::LoadPKCS12(*p12, password);
  if (!opened) return Fail(Wrap("self-signed certificate: ", opened.error()));
  ServerIdentity id;
  id.certificate.reset(opened->certificate.release());
  id.key.reset(opened->key.release());
  return id;
}

Result<ServerIdentity> LoadIdentity(const std::string& cert_path, const std::string& key_path) {
  auto cert_pem = ReadFile(cert_path);
  if (!cert_pem) return Fail(cert_pem.error());
  auto key_pem = ReadFile(key_path);
  if (!key_pem) return Fail(key_pem.error());
  ServerIdentity id;
  std::vector<ssl::X509Ptr> certificates = ssl::ReadCertificates(*cert_pem);
  for (ssl::X509Ptr& c : certificates) {
    if (id.certificate) {
      id.chain.push_back(std::move(c));
    } else {
      id.certificate = std::move(c);
    }
  }
  id.key = ssl::ReadPrivateKey(*key_pem);
  if (!id.certificate) return Fail("no certificate in " + cert_path);
  if (!id.key) return Fail("no private key in " + key_path);
  return id;
}

}  // namespace kv::kvdsim
