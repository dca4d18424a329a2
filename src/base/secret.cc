#include "base/secret.h"

#include <string.h>
#include <sys/prctl.h>

namespace kv {

void KeepOutOfCoreDumps() {
  // Setting it again changes nothing. It fails only for a value the kernel
  // does not know, and 0 it always knows.
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

bool OutOfCoreDumps() { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0; }

void Wipe(void* bytes, std::size_t n) {
  if (n != 0) ::explicit_bzero(bytes, n);
}

void Wipe(std::string& text) {
  // Within its capacity a text grows in place: its whole buffer becomes
  // characters that can be overwritten.
  text.resize(text.capacity());
  Wipe(text.data(), text.size());
  text.clear();
}

void Wipe(std::vector<std::uint8_t>& bytes) {
  bytes.resize(bytes.capacity());
  Wipe(bytes.data(), bytes.size());
  bytes.clear();
}

}  // namespace kv
