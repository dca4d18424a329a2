/*
 * Splits comma-separated text into its parts, in order and with any spaces kept.
 */
#include "kvd_sim/auth.h"

namespace kv::kvdsim {

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty() || text == "none") return out;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Empty parts are dropped, so "a,,b," gives "a" and "b".
    if (!part.empty()) out.push_back(part);
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

}  // namespace kv::kvdsim
