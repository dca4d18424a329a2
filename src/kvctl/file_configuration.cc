#include "kvctl/file_configuration.h"

namespace kv::kvctl {

Result<std::vector<api::Request>> ReadFileConfiguration(const std::string&, std::FILE*) {
  return Fail("file configuration: not implemented");
}

Result<void> WriteFileConfiguration(const std::string&, const std::vector<api::Request>&, std::FILE*) {
  return Fail("file configuration: not implemented");
}

Result<void> ApplyFileConfiguration(const std::vector<api::Request>&) {
  return Fail("file configuration: not implemented");
}

}  // namespace kv::kvctl
