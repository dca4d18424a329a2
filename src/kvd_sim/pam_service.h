// Which PAM service kvd-sim may authenticate against. PAM runs a service it
// has no file for as its "other" service, which on most systems checks the
// machine's own accounts: kvd-sim takes the system's services only when the
// service's file is there, and otherwise refuses to start.
#ifndef KV_KVD_SIM_PAM_SERVICE_H_
#define KV_KVD_SIM_PAM_SERVICE_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace kv::kvdsim {

// The folders the system's PAM reads services from; those missing are
// passed over.
std::vector<std::string> SystemPamDirs();

// Succeeds when the service may be used: its name is a file name, and,
// without a folder of its own (`pam_dir` empty), a file of that name is in
// one of `system_dirs`. Fails with a message that says how to give a
// throwaway service instead.
[[nodiscard]] Result<void> CheckPamService(const std::string& service, const std::string& pam_dir,
                                           const std::vector<std::string>& system_dirs);

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_PAM_SERVICE_H_
