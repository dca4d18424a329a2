// kvctl's known daemons in the discovery test bed (e2e/testbed): a daemon
// reached by a dnssd:// URL is remembered by its DNS-SD host name, not by
// the address that name resolved to. kvd-sim listens on 192.0.2.2:7000 and
// is advertised as kvhost.local.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/file.h"
#include "testing/log_lines.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace kv::kvctl {
namespace {

class KnownDaemonsDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("KV_MDNS_BED") == nullptr) GTEST_SKIP() << "runs inside the discovery test bed (mdns-bed.sh run)";
  }
  testing::ProcessResult Kvctl(const std::string& url) {
    return testing::RunProcess({KVCTL_BINARY, "-verbose", "-url", url, "build.version"}, "",
                               {"XDG_CONFIG_HOME=" + dir_.path()});
  }
  testing::TempDir dir_{"kvctl-known-dnssd-"};
  const std::string known_ = dir_.Path("kvctl/known_daemons");
};

TEST_F(KnownDaemonsDiscovery, ADnssdDaemonIsKnownByItsHostName) {
  auto first = Kvctl("dnssd://KVHOST");
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find("remembering the key of kvhost.local. (SHA256:"), std::string::npos) << first.err;
  // The same host written in full: the same name, known.
  auto again = Kvctl("dnssd://kvhost.local.");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err.find("key of"), std::string::npos) << again.err;
  // Its address is another name, remembered apart with the same key.
  auto by_address = Kvctl("kv://192.0.2.2:7000");
  EXPECT_EQ(by_address.status, 0) << by_address.err;
  EXPECT_NE(by_address.err.find("remembering the key of 192.0.2.2:7000 (SHA256:"), std::string::npos)
      << by_address.err;
}

TEST_F(KnownDaemonsDiscovery, AnotherKeyUnderTheHostNameStopsTheRun) {
  const std::string remembered = "SHA256:" + std::string(43, 'A');
  ASSERT_TRUE(MakeDirectories(DirectoryOf(known_), 0700));
  ASSERT_TRUE(WriteFileInPieces(known_, 0600, [&](const FileSink& sink) {
    return sink(remembered + " kvhost.local.\n");
  }));
  auto r = Kvctl("dnssd://kvhost");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string last = testing::LastLogLine(r.err);
  EXPECT_TRUE(last.starts_with("invalid connection: the key of kvhost.local. has changed (SHA256:")) << last;
  EXPECT_TRUE(last.ends_with(", remembered " + remembered + " at " + known_ +
                             " line 1); remove that line if the change is expected"))
      << last;
}

}  // namespace
}  // namespace kv::kvctl
