// JSON reader: any input yields a value or an error, and a value it accepts
// can be written as JSON that reads back to the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plist/json_reader.h"
#include "plist/json_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  using namespace kv::plist;
  Result<Value> v = DecodeJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) return 0;
  Result<std::string> json = EncodeJSON(*v);
  if (!json) __builtin_trap();
  Result<Value> again = DecodeJSON(*json);
  if (!again || !(*again == *v)) __builtin_trap();
  return 0;
}
