/*
 * Tests the matching of requests against protect lists, and the prefix that marks a request of
 * authentication.
 */
#include "kvd_sim/protection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::kvdsim {
namespace {

TEST(ProtectionTest, WhichRequestsWaitForAuthentication) {
  struct Case {
    const char* name;
    std::vector<std::string> protect;
    const char* request;
    bool want;
  };
  // The rows pair each kind of entry with a near miss: "store" does not cover store.keys, nor
  // "store.*" storehouse.keys. The build rows show that "all" passes over build.version while
  // naming it protects it. The last three try each kind of entry on authentication, which stays
  // open because it is tested before the list is read.
  const Case kCases[] = {
      {"nothing protected", {}, "store.keys", false},
      {"named", {"store.keys"}, "store.keys", true},
      {"another name", {"store.keys"}, "store.get", false},
      {"a name is no prefix", {"store"}, "store.keys", false},
      {"prefix", {"store.*"}, "store.keys", true},
      {"prefix keeps its dot", {"store.*"}, "storehouse.keys", false},
      {"prefix of another", {"store.*"}, "observer.observe", false},
      {"one of several", {"observer.observe", "store.*"}, "store.get", true},
      {"all", {"all"}, "store.keys", true},
      {"all but build", {"all"}, "build.version", false},
      {"all but sim", {"all"}, "sim.answers", false},
      {"build when named", {"build.version"}, "build.version", true},
      {"authentication never, under all", {"all"}, "authenticator.methods", false},
      {"authentication never, named", {"authenticator.converse"}, "authenticator.converse", false},
      {"authentication never, by prefix", {"authenticator.*"}, "authenticator.authenticate", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsProtected(c.protect, c.request), c.want);
  }
}

// The dot is part of the prefix, and nothing needs to follow it: "authenticator." counts,
// "authenticator" does not. The prefix must also stand at the start of the name.
TEST(ProtectionTest, RequestsOfAuthentication) {
  EXPECT_TRUE(IsAuthentication("authenticator.methods"));
  EXPECT_TRUE(IsAuthentication("authenticator."));
  EXPECT_FALSE(IsAuthentication("authenticator"));
  EXPECT_FALSE(IsAuthentication("store.authenticator.methods"));
  EXPECT_FALSE(IsAuthentication(""));
}

}  // namespace
}  // namespace kv::kvdsim
