/*
 * Converts between bytes and hex digits, pairing digits across whatever separates them.
 */
#include "testing/hex.h"

#include "base/ascii.h"

namespace kv::testing {

std::string FromHex(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    // Everything that is not a digit is skipped, not just blanks, so a pair may be split: "6 2"
    // gives the byte 0x62.
    if (d < 0) continue;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<char>(high * 16 + d));
      high = -1;
    }
  }
  // A last digit without a partner is dropped: "62 d" gives one byte.
  return out;
}

std::string ToHex(std::string_view bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (char c : bytes) ascii::AppendHex(&out, static_cast<unsigned char>(c));
  return out;
}

}  // namespace kv::testing
