#include "kvctl/discovery.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/process.h"

namespace kv::kvctl {
namespace {

TEST(SplitServiceHost, HostAndDomainFromTheURLsHostPart) {
  struct Case {
    const char* host_part;
    const char* host;
    const char* domain;
  };
  const Case cases[] = {
      {"Office-Mac", "office-mac", "local."},
      {"office-mac.local.", "office-mac", "local"},
      {"Office-Mac.Local.", "office-mac", "local"},
      {"a.b.example.", "a.b", "example"},
      {"office-mac.local", "office-mac.local", "local."},  // no final dot: all of it is the host
      {"kvhost.", "kvhost.", "local."},                    // one label keeps its dot
      {"KVHOST", "kvhost", "local."},
      {"", "", "local."},
  };
  for (const Case& c : cases) {
    auto [host, domain] = SplitServiceHost(c.host_part);
    EXPECT_EQ(host, c.host) << c.host_part;
    EXPECT_EQ(domain, c.domain) << c.host_part;
  }
}

TEST(DiscoverLocalAddress, AlwaysFailsWithTheUnsupportedError) {
  auto r = DiscoverLocalAddress();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "local service unavailable: local service discovery is not supported on this device");
}

// With no avahi-daemon to reach (a system bus address that leads nowhere),
// browsing and resolving stop at once with the resolver's reason, saying
// which daemon it could not reach and how to start it.
TEST(DiscoveryWithoutDaemon, BrowseAndResolveStopWithItsReason) {
  const std::string no_bus = "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/kvctl-test/bus";
  const std::string kNoDaemon =
      "avahi-daemon is not reachable on the system bus (Daemon not running); start it, e.g. with systemctl start "
      "avahi-daemon";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-browse"}, "invalid: " + kNoDaemon},
      {{"-url", "dnssd://kvhost.local.", "build.version"}, "network service unavailable: " + kNoDaemon},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {KVCTL_BINARY, "-verbose"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = testing::RunProcess(argv, "", {no_bus});
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_NE(r.err.find(c.message + "\n"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace kv::kvctl
