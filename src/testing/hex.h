// Test support: bytes written as hex digits.
#ifndef KV_TESTING_HEX_H_
#define KV_TESTING_HEX_H_

#include <string>
#include <string_view>

namespace kv::testing {

// Bytes from hex digits, blanks ignored: FromHex("62 d8 3d").
std::string FromHex(std::string_view hex);
// Lower-case hex digits of bytes, no blanks.
std::string ToHex(std::string_view bytes);

}  // namespace kv::testing

#endif  // KV_TESTING_HEX_H_
