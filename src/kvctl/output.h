// A mode's output on standard output: written whole and flushed, or the
// failure of either (a full disk, a closed pipe) as an error; a mode whose
// output did not arrive has not finished.
#ifndef KV_KVCTL_OUTPUT_H_
#define KV_KVCTL_OUTPUT_H_

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "base/errno_text.h"
#include "base/error.h"

namespace kv::kvctl {

// Writes text to out and flushes it. Fails with "write standard output: "
// and the system's reason.
[[nodiscard]] inline Result<void> WriteOutput(std::FILE* out, std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    const int code = errno;
    return Fail(code != 0 ? ErrnoText("write standard output", code) : "write standard output: short write");
  }
  return {};
}

}  // namespace kv::kvctl

#endif  // KV_KVCTL_OUTPUT_H_
