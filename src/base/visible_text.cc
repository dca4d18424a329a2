#include "base/visible_text.h"

#include "base/utf8.h"

namespace kv {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool IsC0OrDel(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7f; }

// Code points beyond C0 that change how a terminal shows what surrounds
// them: the C1 controls, the line and paragraph separators, and the marks,
// embeddings, overrides and isolates of bidirectional text.
bool IsInvisibleFormat(char32_t r) {
  return (r >= 0x80 && r <= 0x9f) || r == 0x061c || r == 0x200e || r == 0x200f || (r >= 0x2028 && r <= 0x202e) ||
         (r >= 0x2066 && r <= 0x2069);
}

// What starts at text[pos]: its length in bytes (a whole UTF-8 sequence
// when one is valid there, else one byte), whether it is escaped, and the
// code point to write as \uNNNN (0 for a byte written as \xNN).
struct Piece {
  std::size_t length;
  bool control;
  char32_t rune;
};

Piece PieceAt(std::string_view text, std::size_t pos) {
  const unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return {1, IsC0OrDel(c), 0};
  char32_t rune = 0;
  const std::size_t n = utf8::Decode(text, pos, &rune);
  // A byte that starts no valid sequence comes back as one byte.
  if (n == 1) return {1, c <= 0x9f, 0};
  if (IsInvisibleFormat(rune)) return {n, true, rune};
  return {n, false, 0};
}

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  out.append(prefix);
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xf]);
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
    } else if (p.rune != 0) {
      AppendHex(out, "\\u", static_cast<unsigned>(p.rune), 4);
    } else {
      AppendHex(out, "\\x", static_cast<unsigned char>(text[pos]), 2);
    }
    pos += p.length;
  }
  return out;
}

std::string VisibleLines(std::string_view text, std::string_view indent) {
  const std::string visible = VisibleText(text);
  std::string out;
  out.reserve(visible.size());
  for (std::size_t pos = 0; pos < visible.size(); ++pos) {
    out.push_back(visible[pos]);
    if (visible[pos] == '\n' && pos + 1 < visible.size()) out.append(indent);
  }
  return out;
}

std::string OneLineText(std::string_view text) {
  std::string out;
  for (char c : VisibleText(text)) {
    if (c == '\n') {
      out += "\\x0a";
    } else if (c == '\t') {
      out += "\\x09";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kv
