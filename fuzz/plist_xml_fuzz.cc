// XML property-list reader: any input yields a value or an error, and a
// value it accepts can be written back as XML; that document reads again and
// writes the very same text (the written form is a fixed point).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plist/xml_reader.h"
#include "plist/xml_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  using namespace kv::plist;
  Result<Value> v = DecodeXML(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) return 0;
  Result<std::string> xml = EncodeXML(*v);
  if (!xml) __builtin_trap();
  Result<Value> again = DecodeXML(*xml);
  if (!again) __builtin_trap();
  Result<std::string> xml_again = EncodeXML(*again);
  if (!xml_again || *xml_again != *xml) __builtin_trap();
  return 0;
}
