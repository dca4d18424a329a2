#include "kvctl/notation.h"

namespace kv::kvctl {

Result<std::vector<api::Request>> requestsFromArguments(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::vector<api::Request>{};
  return Fail("request notation: not implemented");
}

}  // namespace kv::kvctl
