// Reading whole files.
#ifndef KV_BASE_FILE_H_
#define KV_BASE_FILE_H_

#include <string>

#include "base/error.h"

namespace kv {

// Returns the bytes of the file at path. The errors read "open PATH: reason"
// (a path holding a NUL byte cannot be opened: "Invalid argument") and
// "read PATH: reason" (a directory opens but cannot be read).
// A regular file's bytes come with capacity for one more byte, so that a
// terminator can be appended without a copy.
Result<std::string> ReadFile(const std::string& path);

}  // namespace kv

#endif  // KV_BASE_FILE_H_
