/*
 * Matches request names against the protect list, whose entries are "all", a prefix ending in ".*"
 * or an exact name. One matching entry is enough, and an empty list protects nothing.
 */
#include "kvd_sim/protection.h"

namespace kv::kvdsim {

bool IsAuthentication(std::string_view request) { return request.starts_with("authenticator."); }

bool IsProtected(std::span<const std::string> protect, std::string_view request) {
  if (IsAuthentication(request)) return false;
  for (const std::string& p : protect) {
    if (p == "all") {
      if (!request.starts_with("build.") && !request.starts_with("sim.")) return true;
    } else if (p.ends_with(".*")) {
      // Drops only the star: "store.*" (7 characters) becomes "store.", which store.keys starts
      // with and storehouse.keys does not.
      if (request.starts_with(std::string_view(p).substr(0, p.size() - 1))) return true;
    } else if (p == request) {
      return true;
    }
  }
  return false;
}

}  // namespace kv::kvdsim
