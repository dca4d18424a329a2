#include "testing/hex.h"

#include "base/ascii.h"

namespace kv::testing {

std::string FromHex(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    const int d = ascii::HexValue(c);
    if (d < 0) continue;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<char>(high * 16 + d));
      high = -1;
    }
  }
  return out;
}

std::string ToHex(std::string_view bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (char c : bytes) ascii::AppendHex(&out, static_cast<unsigned char>(c));
  return out;
}

}  // namespace kv::testing
