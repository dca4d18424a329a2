// The netrc reader: any bytes yield entries or a "line N: ..." error; a
// parsed file's entries hold no whitespace and the lookup finds the
// default entry for a name no machine has.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "netrc/netrc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto n = kv::netrc::Parse(text);
  if (!n) {
    if (!n.error().message().starts_with("line ")) __builtin_trap();
    return 0;
  }
  int defaults = 0;
  for (const auto& m : n->machines) {
    if (m.is_default) ++defaults;
    for (const std::string* s : {&m.name, &m.login, &m.password, &m.account}) {
      if (s->find_first_of(" \t\n") != std::string::npos) __builtin_trap();
    }
  }
  if (defaults > 1) __builtin_trap();
  const kv::netrc::Machine* found = n->Find("\x01 no such machine");
  if ((found != nullptr) != (defaults == 1)) __builtin_trap();
  return 0;
}
