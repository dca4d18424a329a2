// Property-list decoding by content (binary, XML or text): any input yields a
// value or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plist/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)kv::plist::Decode(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
