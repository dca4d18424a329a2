// The daemon's own TLS identity: a fresh self-signed certificate made at
// start, or a certificate (chain) and key read from PEM files.
#ifndef KV_KVD_SIM_IDENTITY_H_
#define KV_KVD_SIM_IDENTITY_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "ssl/openssl_ptr.h"

namespace kv::kvdsim {

struct ServerIdentity {
  ssl::X509Ptr certificate;
  std::vector<ssl::X509Ptr> chain;  // the certificates after the first
  ssl::EVPKeyPtr key;
};

// A fresh self-signed certificate, sealed and opened again with a password
// that lives only for this call.
[[nodiscard]] Result<ServerIdentity> MakeIdentity();

// The certificates of one PEM file (the first is the daemon's own) and the
// private key of another. Fails with the file's read error, "no certificate
// in <path>" or "no private key in <path>".
[[nodiscard]] Result<ServerIdentity> LoadIdentity(const std::string& cert_path, const std::string& key_path);

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_IDENTITY_H_
