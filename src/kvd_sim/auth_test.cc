#include "kvd_sim/auth.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::kvdsim {
namespace {

TEST(SplitListTest, CommaSeparatedNames) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {"", {}},
      {"none", {}},
      {"PAM", {"PAM"}},
      {"PAM,certificate", {"PAM", "certificate"}},
      {",PAM,,certificate,", {"PAM", "certificate"}},
      {"none,PAM", {"none", "PAM"}},
      {"store.*, all", {"store.*", " all"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitList(c.text), c.want);
  }
}

}  // namespace
}  // namespace kv::kvdsim
