// The text of a failed system call: what it was doing, then errno's text.
#ifndef KV_BASE_ERRNO_TEXT_H_
#define KV_BASE_ERRNO_TEXT_H_

#include <string>
#include <string_view>

namespace kv {

// what + ": " + strerror(errno), e.g. "socket: Too many open files". Reads
// errno, so call it before anything else can change it.
std::string ErrnoText(std::string_view what);

// The same for a saved errno value.
std::string ErrnoText(std::string_view what, int error_number);

}  // namespace kv

#endif  // KV_BASE_ERRNO_TEXT_H_
