// The two reserved tools of the suite: certificate creation and the next
// sun-event time. Each returns the process exit status.
#ifndef KV_KVCTL_RESERVED_H_
#define KV_KVCTL_RESERVED_H_

#include <cstdio>

namespace kv::kvctl {

// -cert-create: PKCS#12 bytes on out; an error's text on err (no line break).
// Returns 0 or 1.
int RunCertCreate(std::FILE* out, std::FILE* err);

// -sun-trigger: reads in to its end, writes the answer and a line break on
// out; an error's text on err (no line break). Returns 0, 1 or 2.
int RunSunTrigger(std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace kv::kvctl

#endif  // KV_KVCTL_RESERVED_H_
