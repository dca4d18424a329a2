// Arguments made from fuzz input: the input split at NUL bytes.
#ifndef KV_FUZZ_SPLIT_H_
#define KV_FUZZ_SPLIT_H_

#include <string>
#include <string_view>
#include <vector>

namespace kv::fuzz {

// The pieces between NUL bytes, empty ones included: one (empty) piece for
// empty input.
inline std::vector<std::string> SplitAtNul(std::string_view input) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nul = input.find('\0', start);
    out.emplace_back(input.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) return out;
    start = nul + 1;
  }
}

}  // namespace kv::fuzz

#endif  // KV_FUZZ_SPLIT_H_
