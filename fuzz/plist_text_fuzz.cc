// OpenStep/GNUstep text reader: any input yields a value or an error, and a
// value it accepts can be written as a binary property list and read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plist/binary_reader.h"
#include "plist/binary_writer.h"
#include "plist/text_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  using namespace kv::plist;
  Result<Value> v = DecodeText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) return 0;
  Result<std::string> binary = EncodeBinary(*v);
  if (!binary || !DecodeBinary(*binary)) __builtin_trap();
  return 0;
}
