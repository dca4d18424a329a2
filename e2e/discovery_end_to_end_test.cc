// kvctl's discovery against the test bed (e2e/testbed): runs in the
// bed's namespace A; kvd-sim listens on 192.0.2.2:7000 in namespace B, and
// four instances are advertised there: "KV Host" on kvhost.local. port 7000
// (127.0.0.1, 192.0.2.2, fe80::2, 2001:db8:1::2), "KvTwin" and "KvTwin #2"
// on KvTwin.local., and "Link Local" on linklocal.local. (169.254.1.1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "testing/process.h"

namespace kv::kvctl {
namespace {

class DiscoveryEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("KV_MDNS_BED") == nullptr) GTEST_SKIP() << "runs inside the discovery test bed (mdns-bed.sh run)";
  }
  static testing::ProcessResult Kvctl(std::vector<std::string> args) {
    args.insert(args.begin(), KVCTL_BINARY);
    return testing::RunProcess(args);
  }
};

TEST_F(DiscoveryEndToEnd, DnssdURLsReachTheDaemon) {
  for (const char* url : {"dnssd://kvhost.local.", "dnssd://KVHOST", "dnssd://kvhost"}) {
    auto r = Kvctl({"-verbose", "-url", url, "-format", "json", "build.version"});
    EXPECT_EQ(r.status, 0) << url << ": " << r.err;
    EXPECT_EQ(r.out, "\"5.10\"\n") << url;
    // The first usable address: the IPv4 one, with the advertised port.
    EXPECT_NE(r.err.find("connecting to: 192.0.2.2:7000"), std::string::npos) << url << ": " << r.err;
  }
}

TEST_F(DiscoveryEndToEnd, AHostWithOnlyALinkLocalAddressIsUnavailable) {
  auto r = Kvctl({"-verbose", "-url", "dnssd://linklocal.local.", "build.version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("network service unavailable: no usable address for linklocal.local."), std::string::npos)
      << r.err;
}

// The one run of the whole 30-second browse (label real_wait): every
// instance once, in any order, each a URL that -url takes as it is.
TEST_F(DiscoveryEndToEnd, RealWaitBrowseListsEveryInstanceOnceForThirtySeconds) {
  auto r = Kvctl({"-browse"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"dnssd://KvTwin.local.", "dnssd://KvTwin.local.",
                                             "dnssd://kvhost.local.", "dnssd://linklocal.local."}));
  for (const std::string& url : {std::string("dnssd://kvhost.local."), std::string("dnssd://KvTwin.local.")}) {
    auto dial = Kvctl({"-verbose", "-url", url, "-format", "json", "build.version"});
    if (url == "dnssd://kvhost.local.") {
      EXPECT_EQ(dial.out, "\"5.10\"\n") << dial.err;
    } else {
      // Found and dialled (nobody listens on KvTwin's ports).
      EXPECT_NE(dial.err.find("connecting to: 192.0.2.2:700"), std::string::npos) << dial.err;
    }
  }
}

}  // namespace
}  // namespace kv::kvctl
