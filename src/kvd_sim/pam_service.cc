/*
 * Checks whether a PAM service name may be used. The name must be a plain file name in every case;
 * a folder given by the caller then ends the check, while without one the system folders are
 * searched in order for a regular file of that name.
 */
#include "kvd_sim/pam_service.h"

#include <sys/stat.h>

namespace kv::kvdsim {

std::vector<std::string> SystemPamDirs() { return {"/etc/pam.d", "/usr/lib/pam.d"}; }

Result<void> CheckPamService(const std::string& service, const std::string& pam_dir,
                             const std::vector<std::string>& system_dirs) {
  if (service.empty() || service == "." || service == ".." || service.find('/') != std::string::npos) {
    return Fail("invalid PAM service \"" + service + "\": a service is named by a file name");
  }
  if (!pam_dir.empty()) return {};
  std::string looked;
  for (const std::string& dir : system_dirs) {
    struct stat st {};
    // stat follows links, so a link to a regular file counts, while a folder of that name does
    // not.
    if (::stat((dir + "/" + service).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return {};
    looked += (looked.empty() ? "" : " or ") + dir;
  }
  return Fail("PAM service \"" + service + "\" has no file in " + (looked.empty() ? "the system's PAM folder" : looked) +
              ", and kvd-sim does not let PAM fall back to its \"other\" service: install one there, or give "
              "-pam-dir DIR with a throwaway service in the file DIR/" + service +
              " (as the README's \"A daemon that asks for a password\" shows)");
}

}  // namespace kv::kvdsim
