#include "kvctl/reserved.h"

namespace kv::kvctl {

int RunSunTrigger(std::FILE*, std::FILE*, std::FILE* err) {
  std::fputs("not implemented", err);
  return 1;
}

}  // namespace kv::kvctl
