#include "kvctl/connection_url.h"

#include <algorithm>

#include "base/secret.h"
#include "url/url.h"

namespace kv::kvctl {

Result<ConnectionURL> ParseConnectionURL(std::string_view text) {
  auto parsed = url::URL::Parse(text);
  if (!parsed) {
    std::string quoted = "parse \"" + RedactedURL(text) + "\": ";
    if (!parsed.error().unavailable.empty()) return Fail(quoted + parsed.error().unavailable);
    if (parsed.error().syntax && parsed.error().offset) {
      return Fail(quoted + "invalid URL syntax at offset " + std::to_string(*parsed.error().offset));
    }
    return Fail(quoted + "invalid URL (error " + std::to_string(parsed.error().code) + ")");
  }
  ConnectionURL url;
  url.scheme = parsed->Scheme();
  std::string_view rest = parsed->text();
  if (!url.scheme.empty()) rest.remove_prefix(url.scheme.size() + 1);  // scheme and ":"

  // The query and fragment play no part in the address.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      url.has_user = true;
      std::size_t colon = userinfo.find(':');
      url.user = url::PercentDecode(userinfo.substr(0, colon));
      if (colon != std::string_view::npos) {
        url.has_password = true;
        // In a buffer of its own, which a move hands over whole.
        std::string decoded = url::PercentDecode(userinfo.substr(colon + 1));
        url.password.reserve(std::max<std::size_t>(decoded.size(), 2 * sizeof(std::string)));
        url.password.append(decoded);
        Wipe(decoded);
      }
    }
    url.host = std::string(authority);
    url.path = url::PercentDecode(rest);
  } else if (url.scheme.empty() || rest.starts_with("/")) {
    url.path = url::PercentDecode(rest);
  }
  // The parser's copy of a text with a password goes wiped. Nothing reads
  // it after this (the parsed URL is dropped), so its constness is moot.
  if (url.has_password) Wipe(const_cast<std::string&>(parsed->text()));
  return url;
}

std::string RedactedURL(std::string_view text) {
  const std::size_t slashes = text.find("//");
  if (slashes == std::string_view::npos) return std::string(text);
  const std::size_t start = slashes + 2;
  const std::string_view rest = text.substr(start);
  std::size_t at = rest.substr(0, rest.find('/')).rfind('@');
  if (at == std::string_view::npos) at = rest.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  const std::size_t colon = rest.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, start + colon + 1)) + "xxxxx" + std::string(text.substr(start + at));
}

namespace {

// The text as written after "kv://", for a remedy; redacted.
std::string WithAuthority(std::string_view text) { return RedactedURL("kv://" + std::string(text)); }

// Whether the text could be taken for host:port written without "//".
bool LooksLikeHostPort(std::string_view text) {
  return !text.empty() && !text.starts_with("/") && text.find("//") == std::string_view::npos &&
         text.find(':') != std::string_view::npos;
}

// Whether a "/" ends the authority before an "@" that follows it, as a "/"
// written in a password does: kv://user:pa/ss@host.
bool SlashBeforeUserEnd(std::string_view text) {
  const std::size_t slashes = text.find("//");
  if (slashes == std::string_view::npos) return false;
  std::string_view rest = text.substr(slashes + 2);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  return rest.substr(0, slash).find('@') == std::string_view::npos &&
         rest.find('@', slash) != std::string_view::npos;
}

}  // namespace

Result<ConnectionURL> ParseDaemonURL(std::string_view text) {
  // Checked before parsing: the parser's message would quote the text.
  if (SlashBeforeUserEnd(text)) {
    return Fail("\"" + RedactedURL(text) +
                "\": a \"/\" ends the host, and the path after it holds \"@\"; write a \"/\" in a password as %2F");
  }
  auto url = ParseConnectionURL(text);
  if (!url) {
    if (!LooksLikeHostPort(text)) return url;
    return Fail(url.error().message() + "; for a daemon over TCP write " + WithAuthority(text));
  }
  std::string_view rest = text;
  if (!url->scheme.empty()) rest.remove_prefix(url->scheme.size() + 1);
  if (!url->scheme.empty() && !rest.empty() && !rest.starts_with("/")) {
    // kv:host:7000 meant kv://host:7000; host:7000 too.
    const std::string_view meant = url->scheme == "kv" ? rest : text;
    return Fail("\"" + WithAuthority(text).substr(5) + "\" names no daemon; write " + WithAuthority(meant));
  }
  return url;
}

std::string AddressOf(const ConnectionURL& url) { return url.host.empty() ? url.path : url.host; }

}  // namespace kv::kvctl
