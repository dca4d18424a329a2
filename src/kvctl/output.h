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

// The failure of writing to or flushing out, from the errno it left:
// "write standard output: " and the system's reason ("short write" when
// it gives none).
[[nodiscard]] inline Error OutputError(int code) {
  return Error(code != 0 ? ErrnoText("write standard output", code) : "write standard output: short write");
}

// Writes text to out, left in its buffer until a flush. Fails with
// OutputError.
[[nodiscard]] inline Result<void> PutOutput(std::FILE* out, std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) return Fail(OutputError(errno));
  return {};
}

// Flushes what out holds. Fails with OutputError.
[[nodiscard]] inline Result<void> FlushOutput(std::FILE* out) {
  errno = 0;
  if (std::fflush(out) != 0) return Fail(OutputError(errno));
  return {};
}

// Writes text to out and flushes it. Fails with OutputError.
[[nodiscard]] inline Result<void> WriteOutput(std::FILE* out, std::string_view text) {
  if (auto put = PutOutput(out, text); !put) return put;
  return FlushOutput(out);
}

}  // namespace kv::kvctl

#endif  // KV_KVCTL_OUTPUT_H_
