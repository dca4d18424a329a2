#include "cert/selfsigned/bmp_string.h"

#include "base/utf8.h"

namespace kv::selfsigned {

Result<std::string> BMPString(std::string_view text) {
  std::string out;
  out.reserve(2 * text.size() + 2);
  for (std::size_t i = 0; i < text.size();) {
    char32_t rune;
    const std::size_t n = utf8::Decode(text, i, &rune);
    // Decode reports a malformed byte as a one-byte U+FFFD; a real U+FFFD
    // takes three bytes.
    if (rune == utf8::kReplacement && n == 1) return Fail(std::string(kNotUTF8));
    if (rune > 0xFFFF) return Fail(std::string(kNotUCS2));
    out.push_back(static_cast<char>(rune >> 8));
    out.push_back(static_cast<char>(rune & 0xFF));
    i += n;
  }
  out.append(2, '\0');
  return out;
}

}  // namespace kv::selfsigned
