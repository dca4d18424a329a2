#include "base/visible_text.h"

#include "base/utf8.h"

namespace kv {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool IsC0OrDel(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7f; }

// What starts at text[pos]: its length in bytes (a whole UTF-8 sequence
// when one is valid there, else one byte), and whether it is a control, a
// C1 code point among them.
struct Piece {
  std::size_t length;
  bool control;
  bool c1;
};

Piece PieceAt(std::string_view text, std::size_t pos) {
  const unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return {1, IsC0OrDel(c), false};
  char32_t rune = 0;
  const std::size_t n = utf8::Decode(text, pos, &rune);
  if (n == 2 && rune >= 0x80 && rune <= 0x9f) return {2, true, true};
  // A byte that starts no valid sequence comes back as one byte.
  if (n == 1) return {1, c <= 0x9f, false};
  return {n, false, false};
}

void AppendHexByte(std::string& out, const char* prefix, unsigned char c) {
  out.append(prefix);
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xf]);
}

}  // namespace

bool HasControls(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Piece p = PieceAt(text, pos);
    if (p.control) return true;
    pos += p.length;
  }
  return false;
}

std::string VisibleText(std::string_view text) {
  if (!HasControls(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t pos = 0; pos < text.size();) {
    const Piece p = PieceAt(text, pos);
    if (!p.control) {
      out.append(text.substr(pos, p.length));
      pos += p.length;
      continue;
    }
    if (p.c1) {
      // U+0080..U+009F: C2 80..C2 9F.
      AppendHexByte(out, "\\u00", static_cast<unsigned char>(text[pos + 1]));
    } else {
      AppendHexByte(out, "\\x", static_cast<unsigned char>(text[pos]));
    }
    pos += p.length;
  }
  return out;
}

}  // namespace kv
