// The two reserved tools of the suite: certificate creation and the next
// sun-event time. Each returns the process exit status.
#ifndef KV_KVCTL_RESERVED_H_
#define KV_KVCTL_RESERVED_H_

#include <cstdio>

namespace kv::kvctl {

// -cert-create: PKCS#12 bytes on out; an error's text on err (no line break).
// Returns 0 or 1.
// With out on a terminal it writes nothing there: kBinaryOnTerminal goes to
// err and the status is 1.
int RunCertCreate(std::FILE* out, std::FILE* err);
inline constexpr const char* kBinaryOnTerminal =
    "standard output is a terminal: kvctl -cert-create writes a binary PKCS#12 file; "
    "redirect it to a file: kvctl -cert-create > identity.p12";

// -sun-trigger: reads in to its end, writes the answer and a line break on
// out; an error's text on err (no line break). Returns 0, 1 or 2.
int RunSunTrigger(std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace kv::kvctl

#endif  // KV_KVCTL_RESERVED_H_
