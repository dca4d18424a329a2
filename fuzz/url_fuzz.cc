// URLs: the generic parser, the connection URL given to -url and the links
// of parameter sources, on the same text. Their answers agree, a parsed URL
// writes back to a URL that parses to itself, and the parts taken out of it
// are consistent with the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "kvctl/connection_url.h"
#include "parameter/link.h"
#include "url/url.h"

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (kv::ascii::ToLower(text[i]) != lower[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string decoded = url::PercentDecode(text);
  if (decoded.size() > text.size()) __builtin_trap();
  if (text.find('%') == std::string_view::npos && decoded != text) __builtin_trap();

  auto parsed = url::URL::Parse(text);
  auto connection = kvctl::ParseConnectionURL(text);
  auto link = parameter::ParseLink(text);
  if (parsed.has_value() != connection.has_value()) __builtin_trap();
  if (!parsed) {
    if (link) __builtin_trap();
    if (parsed.error().offset && *parsed.error().offset > size) __builtin_trap();
    return 0;
  }

  if (parsed->text() != text) __builtin_trap();
  const std::string scheme = parsed->Scheme();
  for (char c : scheme) {
    if (c >= 'A' && c <= 'Z') __builtin_trap();
  }
  if (!scheme.empty() && !StartsWithNoCase(text, scheme + ":")) __builtin_trap();
  const std::string path = parsed->RawPath();
  if (!path.empty() && path[0] != '/') __builtin_trap();

  // Written again from its parts, the URL parses to itself.
  const std::string recomposed = parsed->Recomposed();
  auto again = url::URL::Parse(recomposed);
  if (!again || again->Scheme() != scheme || again->Recomposed() != recomposed) __builtin_trap();

  // The connection URL: the same scheme; a password only with a user; the
  // address is the host, else the path.
  if (connection->scheme != scheme) __builtin_trap();
  if (connection->has_password && !connection->has_user) __builtin_trap();
  if (!connection->has_user && (!connection->user.empty() || !connection->password.empty())) __builtin_trap();
  const std::string address = kvctl::AddressOf(*connection);
  if (address != (connection->host.empty() ? connection->path : connection->host)) __builtin_trap();
  if (connection->host.find_first_of("/?#@") != std::string::npos) __builtin_trap();

  // A link: files and fetches by scheme, everything else refused.
  if (text.find('\0') != std::string_view::npos) {
    if (link) __builtin_trap();
  } else if (scheme == "file") {
    if (!link || link->kind != parameter::LinkTarget::Kind::kFile) __builtin_trap();
    if (link->where != url::PercentDecode(path)) __builtin_trap();
  } else if (scheme == "http" || scheme == "https") {
    if (!link || link->kind != parameter::LinkTarget::Kind::kFetch || link->where != recomposed) __builtin_trap();
  } else if (link) {
    __builtin_trap();
  }
  return 0;
}
