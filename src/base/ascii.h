// ASCII-only character helpers: letter case and hex digits, independent of
// the process's locale.
#ifndef KV_BASE_ASCII_H_
#define KV_BASE_ASCII_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::ascii {

constexpr bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The lower-case form of an ASCII capital; any other byte as it is.
constexpr char ToLower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// The text with its ASCII capitals lowered; other bytes are kept.
inline std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLower(c);
  return out;
}

// Whether two texts are equal when ASCII letter case is ignored.
constexpr bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

// The value of a hex digit of either case; -1 for any other byte.
constexpr int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  const char lower = ToLower(c);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

inline constexpr char kHexDigits[] = "0123456789abcdef";

// Appends the two lower-case hex digits of a byte.
inline void AppendHex(std::string* out, unsigned char byte) {
  out->push_back(kHexDigits[byte >> 4]);
  out->push_back(kHexDigits[byte & 15]);
}

// "0x" and the two lower-case hex digits of a byte: "0x0a".
inline std::string HexByte(unsigned char byte) {
  std::string out = "0x";
  AppendHex(&out, byte);
  return out;
}

}  // namespace kv::ascii

#endif  // KV_BASE_ASCII_H_
