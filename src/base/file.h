// Reading whole files.
#ifndef KV_BASE_FILE_H_
#define KV_BASE_FILE_H_

#include <string>

#include "base/error.h"

namespace kv {

// Returns the bytes of the file at path. The errors read "open PATH: reason"
// (a path holding a NUL byte cannot be opened: "Invalid argument") and
// "read PATH: reason" (a directory opens but cannot be read).
Result<std::string> ReadFile(const std::string& path);

}  // namespace kv

#endif  // KV_BASE_FILE_H_
