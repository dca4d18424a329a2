/*
 * Splits the millisecond count into whole seconds and a remainder.
 */
#include "base/limit_text.h"

#include <cstdio>

namespace kv {

std::string LimitText(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string text = std::to_string(ms / 1000);
  // A non-zero remainder keeps a non-zero digit, so trimming stops before the point: 1050 gives
  // ".050", then ".05".
  if (ms % 1000 != 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(ms % 1000));
    std::string fraction(buf);
    while (fraction.back() == '0') fraction.pop_back();
    text += fraction;
  }
  return text + "s";
}

}  // namespace kv
