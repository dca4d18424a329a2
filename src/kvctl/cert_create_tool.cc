#include "kvctl/reserved.h"

namespace kv::kvctl {

int RunCertCreate(std::FILE*, std::FILE* err) {
  std::fputs("not implemented", err);
  return 1;
}

}  // namespace kv::kvctl
