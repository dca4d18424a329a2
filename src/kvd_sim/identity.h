// The daemon's own TLS identity: a self-signed certificate made at start
// and kept in a file between starts, a fresh one at every start, or a
// certificate (chain) and key read from PEM files.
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

// The identity kept in one PEM file (its private key, then its
// certificate), so that a daemon started again looks to kvctl like the same
// daemon. The file is read when it exists: a regular file of this user, no
// larger than 64 KiB, that nobody else may read or write (CheckPrivate's
// reasons otherwise), holding a key
// that matches the certificate. Otherwise a fresh identity is made (as
// MakeIdentity) and saved there at mode 0600, its folder made 0700 when
// missing: written to a temporary file and linked into place, so a reader
// never sees half a file and two daemons starting at once agree on one.
// Fails with "identity PATH: reason".
[[nodiscard]] Result<ServerIdentity> KeptIdentity(const std::string& path);

// Where the identity is kept unless told otherwise:
// kvd-sim/identity.pem in the user's state folder (XdgDir(XdgKind::kState):
// $XDG_STATE_HOME, else ~/.local/state).
[[nodiscard]] Result<std::string> DefaultIdentityPath();

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_IDENTITY_H_
