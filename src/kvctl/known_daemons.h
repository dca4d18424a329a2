// The known-daemons file: the public key of every daemon kvctl has reached,
// remembered on first contact, so that a daemon answering later under the
// same name with another key is refused before anything is sent to it.
//
// The file is $XDG_CONFIG_HOME/kvctl/known_daemons (~/.config/kvctl/...
// when XDG_CONFIG_HOME is unset, empty or not absolute), mode 0600 in a
// folder made 0700. It is plain text, one daemon a line:
//
//   SHA256:<Base64 of the digest, without padding> <name to the end of the line>
//
// The digest is SHA-256 of the key's DER SubjectPublicKeyInfo, so a renewed
// certificate for the same key stays known. Lines starting with "#" and
// empty lines are skipped. A name is never empty and holds no control
// character (no byte below 0x20, nor 0x7F), which keeps it on its line.
//
// The file is read as untrusted input: at most kMaxFileBytes in all and
// kMaxLineBytes a line; anything else is malformed. Readers take a shared
// lock (flock) on it, the one recording takes an exclusive one and reads it
// again before appending, so runs that record at once never mix their lines
// nor record one name twice.
#ifndef KV_KVCTL_KNOWN_DAEMONS_H_
#define KV_KVCTL_KNOWN_DAEMONS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "kvctl/connection_url.h"
#include "net/tls/tls_stream.h"

namespace kv::kvctl {

inline constexpr std::size_t kMaxFileBytes = 1 << 20;
inline constexpr std::size_t kMaxLineBytes = 4096;

// Where the file is: kvctl/known_daemons in the user's config folder
// (XdgDir(XdgKind::kConfig)). Fails with ErrNoHome when no folder is known.
[[nodiscard]] Result<std::string> KnownDaemonsPath();

// Checks each folder from base (the user's config folder) down to the
// file at path that exists: owned by the user or root and writable by
// nobody else (CheckPrivate with Keep::kUnchanged). Fails with "known
// daemons file "PATH": folder "DIR" ..." and the remedy.
[[nodiscard]] Result<void> CheckKnownDaemonsFolders(const std::string& base, const std::string& path);

// The name a daemon is remembered by: for a dnssd:// URL the full DNS-SD
// host name ("office-mac.local."); otherwise the address dialled, the
// default socket when it is empty, a socket path as it is, host:port in
// lower case.
std::string DaemonName(const ConnectionURL& url, const std::string& address);

// The entries a daemon is known by, from what its address reaches: for a
// Unix socket its canonical path (realpath: no "//", ".", ".." or symbolic
// links; the path as dialled when it cannot be resolved); for TCP the
// numeric address in canonical text (IPv4-mapped IPv6 as IPv4, IPv6
// compressed, in brackets) and the port in decimal, then, when the user
// gave a host name, that name in lower case with the port. A dnssd:// URL
// is known by its name alone (DaemonName). The numeric address is the one
// the connection reached when `connected` gives it; otherwise a host name
// is resolved as the dialler resolves it, and its first address taken.
std::vector<std::string> DaemonEntries(const ConnectionURL& url, const std::string& address,
                                       const sockaddr* connected = nullptr);

// "SHA256:" and the digest in Base64 without padding (43 characters).
std::string DigestText(const net::KeyDigest& digest);

struct KeyCheck {
  enum Verdict {
    kKnown,          // the name is in the file with this key
    kRemembered,     // the name was new and is now in the file
    kNotRemembered,  // the name is new and the file could not take it (reason)
    kChanged,        // the name is in the file with another key (remembered, line)
  };
  Verdict verdict = kKnown;
  std::string reason;
  net::KeyDigest remembered{};
  std::size_t line = 0;
};

// Looks the name up in the file at path and records it with the key when
// it is not there. Fails when the file exists but cannot be read, is a
// symbolic link (never followed), is not a regular file, may be changed by
// another user than its owner or is owned by another user than the
// effective one or root, is too large or malformed ("known daemons file
// "PATH": ..."), and when the name cannot be written on a line. A file or folder
// that cannot be created or written is kNotRemembered, not a failure.
[[nodiscard]] Result<KeyCheck> CheckDaemonKey(const std::string& path, std::string_view name,
                                              const net::KeyDigest& key);

// The message a changed key stops the run with: "the key of NAME has
// changed (SHA256:NEW, remembered SHA256:OLD at PATH line N); remove that
// line if the change is expected".
std::string ChangedKeyMessage(const std::string& path, std::string_view name, const net::KeyDigest& key,
                              const KeyCheck& check);

// The front end's step after the handshake: checks the daemon's key against
// the known-daemons file and logs what it remembers or cannot. Fails, with
// the text the run stops with after "invalid connection: ", on a changed
// key or a file that cannot be read.
[[nodiscard]] Result<void> VerifyDaemonKey(std::string_view name, const net::KeyDigest& key);

// As VerifyDaemonKey for every entry of DaemonEntries, and for the name as
// spelled (DaemonName) when a file written before lists it: a run is
// refused when the key differs from any of them, the message naming the
// entry that differs; nothing is recorded then. Entries not yet in the
// file are recorded.
[[nodiscard]] Result<void> VerifyDaemonKey(const std::vector<std::string>& entries, std::string_view spelling,
                                           const net::KeyDigest& key);

}  // namespace kv::kvctl

#endif  // KV_KVCTL_KNOWN_DAEMONS_H_
