// URLs read by the generic syntax of RFC 3986.
#ifndef KV_URL_URL_H_
#define KV_URL_URL_H_

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::url {

// Why a text is not a URL.
struct ParseError {
  bool syntax = false;                // a syntax error, rather than another failure
  int code = 0;                       // the parser's error code
  std::optional<std::size_t> offset;  // where the text stops being a URL, when known
  // Set when the text could not be read at all because the URL parser could
  // not be loaded: "parsing URLs requires liburiparser: <why>".
  std::string unavailable;
};

// A parsed URL. It keeps its own copy of the text.
class URL {
 public:
  static std::expected<URL, ParseError> Parse(std::string_view text);

  URL(URL&&) noexcept;
  URL& operator=(URL&&) noexcept;
  ~URL();

  // The text as given.
  const std::string& text() const;

  // The scheme in lower case; empty when the URL has none. When there is
  // one, text() begins with it and a ":".
  std::string Scheme() const;

  // The path as written (not decoded): "/"-joined segments when the path is
  // absolute or follows an authority, empty for an opaque rest such as the
  // one of file:name.
  std::string RawPath() const;

  // The URL written again from its parts: the text as given, except that
  // IPv6 addresses are written in full; the text as given when that fails.
  std::string Recomposed() const;

 private:
  struct Parsed;
  explicit URL(std::unique_ptr<Parsed> parsed);
  std::unique_ptr<Parsed> parsed_;
};

// Decodes percent-escapes; a "%" that does not start one ("%" and two
// hexadecimal digits) is kept as it is.
std::string PercentDecode(std::string_view s);

}  // namespace kv::url

#endif  // KV_URL_URL_H_
