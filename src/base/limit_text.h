// A time limit as messages name it.
#ifndef KV_BASE_LIMIT_TEXT_H_
#define KV_BASE_LIMIT_TEXT_H_

#include <chrono>
#include <string>

namespace kv {

// "5s", "1.5s", "200ms": whole seconds without a fraction, the fraction
// without its trailing zeros, milliseconds below a second.
std::string LimitText(std::chrono::milliseconds limit);

}  // namespace kv

#endif  // KV_BASE_LIMIT_TEXT_H_
