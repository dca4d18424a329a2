// The connection URL given to -url, and the daemon address taken from it.
#ifndef KV_KVCTL_CONNECTION_URL_H_
#define KV_KVCTL_CONNECTION_URL_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace kv::kvctl {

// A URL parsed by the generic syntax of RFC 3986.
struct ConnectionURL {
  std::string scheme;  // in lower case; empty when the URL has none
  // The host part as written: host, or host and port ("[::1]:7000"); empty
  // without an authority.
  std::string host;
  // The path, percent-decoded; empty when the text after the scheme and its
  // colon does not begin with "/" (an opaque URL such as host:7000).
  std::string path;
  // User information before "@", percent-decoded.
  bool has_user = false;
  std::string user;
  bool has_password = false;  // "user:" counts, with an empty password
  std::string password;
};

// Parses the text. The error is the parser's, such as
// `parse "kv://a b": invalid URL syntax at offset 6`, quoting the text as
// RedactedURL gives it.
[[nodiscard]] Result<ConnectionURL> ParseConnectionURL(std::string_view text);

// The URL text with the password of its user information, if it has one,
// shown as "xxxxx", for messages and log lines; also for a text that does
// not parse, as long as the user information can be told: the text between
// the "//" and the last "@" before the next "/" (or, when a "/" comes
// before any "@", the last "@" of all, for a password holding a "/"), when
// it holds a ":". An empty password is shown so too.
std::string RedactedURL(std::string_view text);

// Parses the text of -url as the name of a daemon: as ParseConnectionURL,
// and refuses a URL that would reach a daemon other than the one it names.
// An opaque URL (text after "scheme:" neither empty nor starting with "/",
// such as host:7000) names no daemon; nor does a host followed by a path
// holding "@" (kv://user:pa/ss@host, where a "/" in the password ends the
// host). The message gives the remedy, and shows no password.
[[nodiscard]] Result<ConnectionURL> ParseDaemonURL(std::string_view text);

// The address to dial: the host part when there is one, else the path (so
// kv:// and host:7000 give the empty address, the default socket).
std::string AddressOf(const ConnectionURL& url);

}  // namespace kv::kvctl

#endif  // KV_KVCTL_CONNECTION_URL_H_
