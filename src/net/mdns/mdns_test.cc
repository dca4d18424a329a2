#include "net/mdns/mdns.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "queue/select.h"

namespace kv::net::mdns {
namespace {

IPAddress IP(const char* text) { return IPAddress::Parse(text).value(); }

TEST(TargetName, JoinsLowerCasesAndEndsInOneDot) {
  struct Case {
    const char* host;
    const char* domain;
    const char* want;
  };
  const Case cases[] = {
      {"office-mac", "local.", "office-mac.local."},
      {"Office-Mac", "local.", "office-mac.local."},
      {"office-mac", "local", "office-mac.local."},
      {"a.b", "example", "a.b.example."},
      {"office-mac.local", "local.", "office-mac.local.local."},
      {"office-mac.", "local.", "office-mac..local."},
  };
  for (const Case& c : cases) EXPECT_EQ(TargetName(c.host, c.domain), c.want) << c.host << " " << c.domain;
}

TEST(UsableAddresses, DropsLoopbackAndLinkLocalAndPutsIPv4First) {
  ServiceEntry e;
  e.port = 7000;
  e.ipv4 = {IP("127.0.0.1"), IP("192.0.2.2"), IP("169.254.1.1"), IP("127.255.0.9"), IP("10.1.2.3")};
  e.ipv6 = {IP("fe80::2"), IP("2001:db8:1::2"), IP("::1"), IP("febf::1"), IP("fec0::1")};
  std::vector<std::string> got;
  for (const TCPAddr& a : UsableAddresses(e)) got.push_back(a.String());
  EXPECT_EQ(got, (std::vector<std::string>{"192.0.2.2:7000", "10.1.2.3:7000", "[2001:db8:1::2]:7000",
                                           "[fec0::1]:7000"}));
}

TEST(UsableAddresses, OnlyLinkLocalGivesAnEmptyList) {
  ServiceEntry e;
  e.port = 7000;
  e.ipv4 = {IP("169.254.1.1")};
  EXPECT_TRUE(UsableAddresses(e).empty());
}

// Without a reachable avahi-daemon (here: a system bus address that leads
// nowhere), discovery cannot start, and both calls say so at once.
class NoDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (old) saved_ = old;
    had_ = old != nullptr;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kvctl-test/bus", 1);
  }
  void TearDown() override {
    if (had_) {
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_.c_str(), 1);
    } else {
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(NoDaemon, BrowseFailsAtOnce) {
  queue::Queue<std::string> out(0);
  auto r = BrowseServices(queue::Deadline::Never(), "", "_kv._tcp.", out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Daemon not running");
}

TEST_F(NoDaemon, ResolveFailsAtOnce) {
  auto r = ResolveService(queue::Deadline::Never(), "_kv._tcp.", "kvhost", "local.");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Daemon not running");
}

}  // namespace
}  // namespace kv::net::mdns
