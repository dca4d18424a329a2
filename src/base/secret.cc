#include "base/secret.h"

#include <string.h>
#include <sys/prctl.h>

#include <algorithm>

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

void AppendWiping(std::string& text, std::string_view more) {
  if (text.size() + more.size() > text.capacity()) {
    std::string larger;
    larger.reserve(std::max(2 * text.capacity(), text.size() + more.size()));
    larger.append(text);
    Wipe(text);
    text.swap(larger);
  }
  text.append(more);
}

}  // namespace kv
