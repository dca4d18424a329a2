// Reading the content a parameter source names: a file: URL, or an HTTP or
// HTTPS address fetched with one GET request.
#ifndef KV_PARAMETER_LINK_H_
#define KV_PARAMETER_LINK_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kv::parameter {

// The User-Agent sent with every fetch when it is not empty. Set once at
// start-up, before any parameter is read; read-only afterwards.
void SetUserAgent(std::string user_agent);
const std::string& UserAgent();

// How long a fetch may take to connect (TCP and TLS together), to finish
// its TLS handshake once TCP stands, and as a whole (redirects included);
// and for how long it may go on receiving less than 1 byte a second.
// kvctl keeps these; tests shorten them, as SetUserAgent is set: before
// any parameter is read.
struct FetchTimeouts {
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  std::chrono::milliseconds tls_handshake = std::chrono::seconds(10);
  std::chrono::milliseconds whole = std::chrono::seconds(60);
  std::chrono::seconds low_speed = std::chrono::seconds(30);
};
void SetFetchTimeouts(FetchTimeouts timeouts);

// The largest body a fetch returns: the frame limit (16 MiB), so that what
// a link names can be sent in a request.
inline constexpr std::int64_t kMaxFetchBytes = std::int64_t{16} << 20;

// Returns the bytes the link names.
//  - The link is parsed as a URL (RFC 3986); a parse failure is the error.
//  - "file" URLs (the scheme in any letter case) read the whole file at the
//    URL's path, percent-escapes decoded; the host is ignored, and a link
//    such as file:name without slashes has an empty path, which fails.
//  - "http" and "https" URLs are fetched: one GET with no body, the header
//    "Accept: application/xml, application/x-plist" when kind is "plist"
//    and no Accept header otherwise, "User-Agent" when UserAgent() is set.
//    30 seconds to connect, 10 for a TLS handshake, 60 for the whole
//    exchange, and 30 at less than 1 byte a second (FetchTimeouts); a body
//    of at most kMaxFetchBytes; proxies from the environment; certificates
//    checked against the system's roots; at most 10 redirects, to http and
//    https only. Going over a limit fails, naming the limit. The status is
//    not examined: the body of every reply is returned.
//  - Any other scheme, and a link without one, is refused.
[[nodiscard]] Result<std::string> getLink(std::string_view link, std::string_view kind);

// What a link names, read from its text alone: the first half of getLink,
// which touches neither files nor the network.
struct LinkTarget {
  enum class Kind { kFile, kFetch };
  Kind kind = Kind::kFile;
  // kFile: the file's path, percent-escapes decoded. kFetch: the URL to
  // fetch, written again from its parts.
  std::string where;
};

// Parses the link as getLink does and fails as getLink does for a link it
// would refuse before reading anything.
[[nodiscard]] Result<LinkTarget> ParseLink(std::string_view link);

}  // namespace kv::parameter

#endif  // KV_PARAMETER_LINK_H_
