// Frame decoding: any buffer yields a message or an error; a decoded message
// encodes into a frame that decodes to the same ID and flag; a label read
// ahead of decoding is the one the decoded message has.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "net/wire/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  using namespace kv::net;
  const std::string_view buffer(reinterpret_cast<const char*>(data), size);
  Result<std::int32_t> total = MessageSize(buffer);
  const std::optional<MessageLabel> label = PeekMessage(buffer);
  Result<Message> m = NewMessageBytes(buffer);
  if (!m) return 0;
  if (label && (label->ID != m->ID || label->Reply != m->Reply)) __builtin_trap();
  if (!total || static_cast<std::size_t>(*total) > size) __builtin_trap();
  Result<std::string> frame = m->Bytes();
  if (!frame) return 0;  // contents holding a null object
  Result<Message> again = NewMessageBytes(*frame);
  if (!again || again->ID != m->ID || again->Reply != m->Reply) __builtin_trap();
  return 0;
}
