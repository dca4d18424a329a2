// Binary property-list reader: any input yields a value or an error, and a
// value it accepts survives the writer and reads back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plist/binary_reader.h"
#include "plist/binary_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  using namespace kv::plist;
  Result<Value> v = DecodeBinary(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) return 0;
  Result<std::string> again = EncodeBinary(*v);
  if (!again) {
    // Only the null object has no binary form to write back.
    if (again.error().message() != "plist: a null value has no property-list form") __builtin_trap();
    return 0;
  }
  if (!DecodeBinary(*again)) __builtin_trap();
  return 0;
}
