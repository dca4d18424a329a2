#include "kvctl/connection_url.h"

#include <uriparser/Uri.h>

#include <cctype>

namespace kv::kvctl {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; the syntax check has already made sure every "%" is
// followed by two hexadecimal digits.
std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Result<ConnectionURL> ParseConnectionURL(std::string_view text) {
  std::string copy(text);
  UriUriA uri;
  const char* error_pos = nullptr;
  int rc = uriParseSingleUriExA(&uri, copy.data(), copy.data() + copy.size(), &error_pos);
  if (rc != URI_SUCCESS) {
    std::string quoted = "parse \"" + copy + "\": ";
    if (rc == URI_ERROR_SYNTAX && error_pos != nullptr) {
      return Fail(quoted + "invalid URL syntax at offset " + std::to_string(error_pos - copy.data()));
    }
    return Fail(quoted + "invalid URL (error " + std::to_string(rc) + ")");
  }
  ConnectionURL url;
  std::string_view rest = copy;
  if (uri.scheme.first != nullptr) {
    url.scheme = Lower(std::string_view(uri.scheme.first, uri.scheme.afterLast));
    rest.remove_prefix(static_cast<std::size_t>(uri.scheme.afterLast - copy.data()) + 1);  // scheme and ":"
  }
  uriFreeUriMembersA(&uri);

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
      url.user = Unescape(userinfo.substr(0, colon));
      if (colon != std::string_view::npos) {
        url.has_password = true;
        url.password = Unescape(userinfo.substr(colon + 1));
      }
    }
    url.host = std::string(authority);
    url.path = Unescape(rest);
  } else if (url.scheme.empty() || rest.starts_with("/")) {
    url.path = Unescape(rest);
  }
  return url;
}

std::string AddressOf(const ConnectionURL& url) { return url.host.empty() ? url.path : url.host; }

}  // namespace kv::kvctl
