#include "kvctl/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "base/logger.h"
#include "testing/fake_browser.h"
#include "testing/log_lines.h"
#include "testing/process.h"
#include "testing/temp_stream.h"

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

// With -verbose, browsing and resolving say what they wait for and for how
// long, and each answer as it arrives: a long wait is not a silent one.
class DiscoveryProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    log::SetOutput(log_.get());
    const auto entry = [](const char* instance, const char* host, std::uint16_t port) {
      return net::mdns::ServiceEntry{instance, host, port, {net::IPAddress::Parse("192.0.2.2").value()}, {}};
    };
    fake_.Advertise({"Lab", "_kv._tcp", "local"}, entry("Lab", "lab-7.local.", 7001));
    fake_.Advertise({"KV Host", "_kv._tcp", "local"}, entry("KV Host", "kvhost.local.", 7000));
  }
  void TearDown() override { log::Discard(); }

  std::vector<std::string> Lines() { return testing::LogLines(log_.Content()); }

  kv::testing::TempStream log_;
  kv::testing::FakeBrowser fake_;
};

TEST_F(DiscoveryProgress, BrowsingSaysWhatItWaitsForAndEachDaemonFound) {
  kv::testing::TempStream out;
  ASSERT_TRUE(RunBrowse(out.get(), fake_, std::chrono::milliseconds(300)));
  EXPECT_EQ(out.Content(), "dnssd://lab-7.local.\ndnssd://kvhost.local.\n");
  const std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 4u) << log_.Content();
  EXPECT_EQ(lines.front(), "browsing for _kv._tcp. in local. for 0.3s");
  EXPECT_TRUE(lines[1].starts_with("found lab-7.local. (instance \"Lab\", port 7001) after ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("found kvhost.local. (instance \"KV Host\", port 7000) after ")) << lines[2];
  EXPECT_TRUE(lines.back().starts_with("browsing ended after ")) << lines.back();
  EXPECT_TRUE(lines.back().ends_with(": 2 found")) << lines.back();
}

TEST_F(DiscoveryProgress, BrowsingPrintsEachNameOnOneLineWithItsControlsEscaped) {
  fake_.Advertise({"Evil", "_kv._tcp", "local"},
                  net::mdns::ServiceEntry{"Evil", "ev\x1b]0;t\x07il\n\tkv://x.local.", 7002,
                                          {net::IPAddress::Parse("192.0.2.3").value()}, {}});
  kv::testing::TempStream out;
  ASSERT_TRUE(RunBrowse(out.get(), fake_, std::chrono::milliseconds(300)));
  const std::string printed = out.Content();
  EXPECT_NE(printed.find("dnssd://ev\\x1b]0;t\\x07il\\x0a\\x09kv://x.local.\n"), std::string::npos) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3);
}

// A name from the network cannot forge a log line: a line feed or tab in
// an instance or host name shows as an escape, and so do C1 controls,
// separators and bidirectional formatting characters.
TEST_F(DiscoveryProgress, NamesFromTheNetworkStayOnTheirLogLine) {
  const std::string forged = "Evil\n2027/01/05 00:00:00 connecting to: /var/run/kvd\tx";
  fake_.Advertise({forged, "_kv._tcp", "local"},
                  net::mdns::ServiceEntry{forged, "ev\xe2\x80\xaeil\xc2\x85\xe2\x80\xa8\nx.local.", 7002,
                                          {net::IPAddress::Parse("192.0.2.3").value()}, {}});
  kv::testing::TempStream out;
  ASSERT_TRUE(RunBrowse(out.get(), fake_, std::chrono::milliseconds(300)));
  const std::string log = log_.Content();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5) << log;
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 5u) << log;
  const auto evil = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.find("Evil") != std::string::npos; });
  ASSERT_NE(evil, lines.end()) << log;
  EXPECT_TRUE(evil->starts_with("found ev\\u202eil\\u0085\\u2028\\x0ax.local. (instance "
                                "\"Evil\\n2027/01/05 00:00:00 connecting to: /var/run/kvd\\tx\", port 7002) after "))
      << *evil;
  for (const std::string& l : lines) {
    EXPECT_TRUE(l.starts_with("browsing ") || l.starts_with("found ")) << l;
  }
}

TEST_F(DiscoveryProgress, ResolvingSaysWhatItWaitsForAndEachAnswer) {
  ConnectionURL url;
  url.scheme = "dnssd";
  url.host = "KVHost";
  auto address = ResolveServiceAddress(url, fake_, std::chrono::seconds(20));
  ASSERT_TRUE(address) << address.error().message();
  EXPECT_EQ(*address, "192.0.2.2:7000");
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 3u) << log_.Content();
  EXPECT_EQ(lines[0], "waiting up to 20s for _kv._tcp. in local. for host kvhost.local.");
  EXPECT_TRUE(lines[1].starts_with("answer after ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(": lab-7.local. (instance \"Lab\", port 7001), not kvhost.local.")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(": kvhost.local. (instance \"KV Host\", port 7000), the one asked for")) << lines[2];

  // A host written with its domain names the domain the same way.
  url.host = "KVHost.local.";
  ASSERT_TRUE(ResolveServiceAddress(url, fake_, std::chrono::seconds(20)));
  EXPECT_EQ(Lines()[3], "waiting up to 20s for _kv._tcp. in local. for host kvhost.local.");

  // Nobody answers for another host: the wait ends at its deadline, and
  // says so.
  url.host = "elsewhere";
  auto none = ResolveServiceAddress(url, fake_, std::chrono::milliseconds(200));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "network service unavailable: context deadline exceeded");
  EXPECT_EQ(Lines().back(), "no answer from elsewhere.local. within 0.2s");
}

}  // namespace
}  // namespace kv::kvctl
