#include "kvctl/exchange.h"

namespace kv::kvctl {

Result<void> RunExchange(const Options&, const std::vector<api::Request>&, std::FILE*) {
  return Fail("request exchange: not implemented");
}

}  // namespace kv::kvctl
