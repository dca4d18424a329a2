/*
 * Converts between UTF-8 bytes and code points. Valid walks a text by the lengths Decode returns,
 * and an error counts as one byte, so a walk moves forward even over malformed input.
 */
#include "base/utf8.h"

namespace kv::utf8 {

std::size_t Decode(std::string_view s, std::size_t pos, char32_t* rune) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    *rune = b0;
    return 1;
  }
  std::size_t n;
  // min is the smallest value that needs n bytes; a smaller result means an overlong form.
  char32_t r, min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, r = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, r = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    *rune = kReplacement;
    return 1;
  }
  if (s.size() - pos < n) {
    *rune = kReplacement;
    return 1;
  }
  for (std::size_t i = 1; i < n; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      *rune = kReplacement;
      return 1;
    }
    r = (r << 6) | (b & 0x3F);
  }
  // For example, C0 AF gives r = 0x2F, below min 0x80, so it is refused.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    *rune = kReplacement;
    return 1;
  }
  *rune = r;
  return n;
}

bool Valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t r;
    const std::size_t n = Decode(s, i, &r);
    // Decode stores kReplacement for errors and for a real U+FFFD alike; only the latter has
    // length 3.
    if (r == kReplacement && !(n == 3 && s.substr(i, 3) == "\xEF\xBF\xBD")) return false;
    i += n;
  }
  return true;
}

void Append(std::string* out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacement;
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    // U+00E9, for example: 0xC0 | 3 is C3, and 0x80 | 0x29 is A9.
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

}  // namespace kv::utf8
