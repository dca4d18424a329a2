// The process's own standard descriptors, and running another program and
// waiting for it.
#ifndef KV_BASE_PROCESS_H_
#define KV_BASE_PROCESS_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace kv {

// Opens each of descriptors 0 to 2 that is closed on /dev/null, so that no
// socket or file opened later takes its place (and is read as standard
// input, say). Call it first in main. False when one cannot be opened.
bool OpenStandardDescriptors();

// Runs a program (no shell, no search of PATH) with the arguments given and
// waits for it; its standard streams go to /dev/null. Fails when it cannot
// be started ("fork/exec %s: %s"), ends with a non-zero status ("exit status
// %d") or is killed ("signal: %s").
[[nodiscard]] Result<void> RunCommand(const std::vector<std::string>& command);

}  // namespace kv

#endif  // KV_BASE_PROCESS_H_
