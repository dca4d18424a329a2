/*
 * Splits an address by its punctuation alone, with one path for bracketed hosts and one for plain
 * ones; neither checks that the host exists or the port is a number.
 */
#include "net/address/host_port.h"

namespace kv::net {

const kv::Error ErrMissingPort = kv::Error::Sentinel("missing port in address");

Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address) {
  auto fail = [&](std::string_view why) {
    return Fail("address " + std::string(address) + ": " + std::string(why));
  };
  std::string_view host, port;
  if (address.starts_with("[")) {
    std::size_t close = address.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in address");
    // In "[::1]:9000" the bracket closes at index 4, so the host is the 3 characters "::1" and the
    // rest is ":9000".
    host = address.substr(1, close - 1);
    std::string_view rest = address.substr(close + 1);
    if (rest.empty()) return Fail(Wrap("address " + std::string(address) + ": ", ErrMissingPort));
    if (rest[0] != ':') return fail("unexpected character after ']' in address");
    port = rest.substr(1);
    if (host.find_first_of("[]") != std::string_view::npos) return fail("unexpected '[' in address");
  } else {
    // The last colon splits, so any other is left in the host and caught below: "::1" gives host
    // ":" and is refused for too many colons.
    std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return Fail(Wrap("address " + std::string(address) + ": ", ErrMissingPort));
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
    if (host.find_first_of("[]") != std::string_view::npos) return fail("unexpected '[' in address");
  }
  // Shared by both forms.
  if (port.find_first_of("[]") != std::string_view::npos) return fail("unexpected ']' in address");
  return std::pair(std::string(host), std::string(port));
}

}  // namespace kv::net
