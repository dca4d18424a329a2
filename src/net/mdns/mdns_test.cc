/*
 * Drives the discovery functions with a FakeBrowser that plays back advertised instances, and at
 * the end with the real AvahiBrowser on a bus address that leads nowhere. Calls meant to run out
 * their time get a deadline of 200 ms, those meant to finish early get 20 s or none. Comparing the
 * clock with the deadline afterwards tells the two apart.
 */
#include "net/mdns/mdns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "queue/select.h"
#include "testing/fake_browser.h"

namespace kv::net::mdns {
namespace {

using namespace std::chrono_literals;
using kv::testing::FakeBrowser;
using Clock = queue::Deadline::Clock;

IPAddress IP(const char* text) { return IPAddress::Parse(text).value(); }

// Type and domain have no final dot here, as a browse reports them, while the calls under test are
// given "_kv._tcp." and "local.".
ServiceInstance Instance(const char* name) { return ServiceInstance{name, "_kv._tcp", "local"}; }

// Sorts the addresses into the two lists by family, keeping their order within each.
ServiceEntry Entry(const char* instance, const char* host, std::uint16_t port, std::vector<const char*> addresses) {
  ServiceEntry e{instance, host, port, {}, {}};
  for (const char* a : addresses) {
    const IPAddress ip = IP(a);
    (ip.v6 ? e.ipv6 : e.ipv4).push_back(ip);
  }
  return e;
}

// The network of the discovery test bed (e2e/testbed/advertise.py).
void AdvertiseBed(FakeBrowser& fake) {
  // Four addresses, of which one IPv4 and one IPv6 are usable: the loopback and the fe80:: address
  // must be left out of a resolve.
  fake.Advertise(Instance("KV Host"),
                 Entry("KV Host", "kvhost.local.", 7000, {"127.0.0.1", "192.0.2.2", "fe80::2", "2001:db8:1::2"}));
  // Two instances share one host name, in mixed case; only their ports, 7001 and 7002, show which
  // of them answered.
  fake.Advertise(Instance("KvTwin"), Entry("KvTwin", "KvTwin.local.", 7001, {"192.0.2.2"}));
  fake.Advertise(Instance("KvTwin #2"), Entry("KvTwin #2", "KvTwin.local.", 7002, {"192.0.2.2"}));
  // A host that matches but has no usable address, for the resolve that succeeds with an empty
  // list.
  fake.Advertise(Instance("Link Local"), Entry("Link Local", "linklocal.local.", 7000, {"169.254.1.1"}));
}

std::vector<std::string> Text(const std::vector<TCPAddr>& list) {
  std::vector<std::string> out;
  for (const TCPAddr& a : list) out.push_back(a.String());
  return out;
}

// Only the end of the joined name is looked at. A host that already holds the domain gets it
// twice, and a host with its own final dot keeps it, giving "..".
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

// Comparing resolves with names shows what was started but not delivered: in "removed before
// resolved" A is resolved yet only b.local. is relayed, and in "removed, then found again" A is
// resolved twice and relayed once.
TEST(BrowseServices, RelaysEachResolvedInstanceOnceUntilTheDeadline) {
  const auto found = [](const char* name) { return FakeBrowser::Report{true, Instance(name)}; };
  const auto removed = [](const char* name) { return FakeBrowser::Report{false, Instance(name)}; };
  struct Case {
    const char* what;
    std::vector<FakeBrowser::Report> reports;
    std::vector<std::string> names;     // relayed, in order
    std::vector<std::string> resolves;  // instances resolved, in order
  };
  const Case cases[] = {
      {"found twice (two paths)", {found("A"), found("A"), found("B")}, {"a.local.", "b.local."}, {"A", "B"}},
      {"two instances of one host", {found("A"), found("A2")}, {"a.local.", "a.local."}, {"A", "A2"}},
      {"removed before resolved", {found("A"), removed("A"), found("B")}, {"b.local."}, {"A", "B"}},
      {"removed, then found again", {found("A"), removed("A"), found("A")}, {"a.local."}, {"A", "A"}},
      {"unresolvable", {found("Nowhere"), found("B")}, {"b.local."}, {"Nowhere", "B"}},
      {"nothing advertised", {}, {}, {}},
  };
  for (const Case& c : cases) {
    // A new fake for each case, so that resolves() holds this case's instances only. "Nowhere" is
    // given no entry, which makes it the unresolvable one.
    FakeBrowser fake;
    fake.SetEntry(Instance("A"), Entry("A", "a.local.", 7000, {"192.0.2.1"}));
    fake.SetEntry(Instance("A2"), Entry("A2", "a.local.", 7001, {"192.0.2.1"}));
    fake.SetEntry(Instance("B"), Entry("B", "b.local.", 7000, {"2001:db8::2"}));
    for (const auto& r : c.reports) fake.Add(r);

    // With capacity 0 a put waits for its taker, so the taker thread must be running before
    // BrowseServices is called.
    queue::Queue<std::string> out(0);
    std::vector<std::string> names;
    std::thread taker([&] {
      while (auto name = out.Take()) names.push_back(*name);
    });
    const auto deadline = queue::Deadline::After(200ms);
    auto result = BrowseServices(fake, deadline, "", "_kv._tcp.", out);
    // Read before the taker is joined, so that the join cannot hide a return that came too early.
    const auto returned = Clock::now();
    // Closing ends the taker's loop; without it the join would wait forever. names may be read
    // only after the join, since the other thread writes it.
    out.Close();
    taker.join();

    ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error().message();
    // Holds for the case with nothing advertised too: a browse without reports still lasts until
    // its deadline.
    EXPECT_GE(returned, deadline.when()) << c.what;
    EXPECT_EQ(names, c.names) << c.what;
    std::vector<std::string> resolves;
    for (const ServiceInstance& i : fake.resolves()) resolves.push_back(i.name);
    EXPECT_EQ(resolves, c.resolves) << c.what;
    // An empty domain browses "local.".
    EXPECT_EQ(fake.domain(), "local.") << c.what;
    EXPECT_EQ(fake.service_type(), "_kv._tcp.") << c.what;
  }
}

TEST(ResolveService, TakesTheFirstInstanceOfTheHostAtOnce) {
  struct Case {
    const char* host;
    const char* domain;
    std::vector<std::string> want;
  };
  // "LOCAL" without a dot still matches, as the target becomes kvhost.local., yet the browser is
  // handed the domain as it was given. For kvtwin the instance on port 7001 arrives first and ends
  // the wait, so 7002 is not in the list.
  const Case cases[] = {
      {"kvhost", "local.", {"192.0.2.2:7000", "[2001:db8:1::2]:7000"}},
      {"KvHost", "LOCAL", {"192.0.2.2:7000", "[2001:db8:1::2]:7000"}},
      {"kvtwin", "local.", {"192.0.2.2:7001"}},
      {"linklocal", "local.", {}},
  };
  // One fake serves all the cases: each ResolveService ends its browse before it returns, which
  // allows the next Start.
  FakeBrowser fake;
  AdvertiseBed(fake);
  for (const Case& c : cases) {
    const auto deadline = queue::Deadline::After(20s);
    auto r = ResolveService(fake, deadline, "_kv._tcp.", c.host, c.domain);
    ASSERT_TRUE(r.has_value()) << c.host << ": " << r.error().message();
    EXPECT_EQ(Text(*r), c.want) << c.host;
    // The deadline is 20 s away, so this demands a return within 5 s: the match ends the wait, not
    // the deadline.
    EXPECT_LT(Clock::now(), deadline.when() - 15s) << c.host;
    EXPECT_EQ(fake.domain(), c.domain) << c.host;
  }
}

TEST(Discovery, EndsAtTheDeadlineWithNobodyTakingOrNothingMatching) {
  FakeBrowser fake;
  AdvertiseBed(fake);

  // Nobody takes from this queue, so the first put blocks. Only the stop request made when the
  // browse ends lets BrowseServices return.
  queue::Queue<std::string> untaken(0);
  auto deadline = queue::Deadline::After(200ms);
  auto browsed = BrowseServices(fake, deadline, "local.", "_kv._tcp.", untaken);
  EXPECT_TRUE(browsed.has_value());
  EXPECT_GE(Clock::now(), deadline.when());
  // The 5 s are slack for a slow machine; the lower bound above is the exact one.
  EXPECT_LT(Clock::now(), deadline.when() + 5s);

  // "kvhost.local" in "local." is kvhost.local.local., which nobody advertises.
  for (const char* host : {"kvhost.local", "nobody"}) {
    deadline = queue::Deadline::After(200ms);
    auto resolved = ResolveService(fake, deadline, "_kv._tcp.", host, "local.");
    ASSERT_FALSE(resolved.has_value()) << host;
    EXPECT_EQ(resolved.error(), queue::DeadlineExceeded()) << host;
    EXPECT_GE(Clock::now(), deadline.when()) << host;
    EXPECT_LT(Clock::now(), deadline.when() + 5s) << host;
  }
}

// Without a deadline, a call that waited instead of failing would hang here. The empty resolves()
// at the end shows that no instance was reported to either call.
TEST(Discovery, AResolverThatCannotBeReachedFailsEveryCallAtOnce) {
  FakeBrowser fake;
  AdvertiseBed(fake);
  fake.FailStart(Error("Daemon not running"));
  queue::Queue<std::string> out(0);
  auto browsed = BrowseServices(fake, queue::Deadline::Never(), "", "_kv._tcp.", out);
  ASSERT_FALSE(browsed.has_value());
  EXPECT_EQ(browsed.error().message(), "Daemon not running");
  auto resolved = ResolveService(fake, queue::Deadline::Never(), "_kv._tcp.", "kvhost", "local.");
  ASSERT_FALSE(resolved.has_value());
  EXPECT_EQ(resolved.error().message(), "Daemon not running");
  EXPECT_TRUE(fake.resolves().empty());
}

TEST(ListServices, DeliversEntriesAsResolvedAndEndsWhenCancelled) {
  FakeBrowser fake;
  AdvertiseBed(fake);
  // With no deadline, only Cancel or the destructor can end this browse.
  auto browse = listServices(fake, queue::Deadline::Never(), "", "_kv._tcp.");
  ASSERT_TRUE(browse.has_value()) << browse.error().message();
  std::vector<std::string> hosts;
  while (hosts.size() < 4) {
    // Bounded, so that a missing entry fails the test rather than blocking it.
    auto e = (*browse)->entries().Take(queue::Deadline::After(20s));
    ASSERT_TRUE(e.has_value() && e->has_value());
    hosts.push_back((*e)->host_name + " " + std::to_string((*e)->port));
    if ((*e)->instance == "KV Host") {
      // The queue carries every address, loopback and link-local included; leaving those out is up
      // to ResolveService.
      EXPECT_EQ((*e)->ipv4.size(), 2u);
      EXPECT_EQ((*e)->ipv6.size(), 2u);
    }
  }
  // Entries come in the order advertised, and the host name keeps its case: lower-casing is done
  // for the comparison only.
  EXPECT_EQ(hosts, (std::vector<std::string>{"kvhost.local. 7000", "KvTwin.local. 7001", "KvTwin.local. 7002",
                                             "linklocal.local. 7000"}));
  EXPECT_FALSE((*browse)->ended().stop_requested());
  (*browse)->Cancel();
  // Cancel returns only after Ended has run on the event thread, so this can be checked at once
  // without a race.
  EXPECT_TRUE((*browse)->ended().stop_requested());
  // All four entries were taken above, so this Take, which has no deadline, returns only because
  // the queue is closed.
  EXPECT_FALSE((*browse)->entries().Take().has_value());  // closed
}

// Without a reachable avahi-daemon (here: a system bus address that leads
// nowhere), discovery cannot start, and both calls say so at once.
class NoDaemon : public ::testing::Test {
 protected:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned.
  void SetUp() override {
    const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (old) saved_ = old;
    had_ = old != nullptr;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kvctl-test/bus", 1);
  }
  // A variable that was unset is removed again rather than set to an empty text, which would not
  // be the same for later tests; had_ keeps the two cases apart.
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

// Avahi's own text, with the daemon it could not reach and how to start it.
const std::string kNoDaemon =
    "avahi-daemon is not reachable on the system bus (Daemon not running); start it, e.g. with systemctl start "
    "avahi-daemon";

// Uses the overload that makes its own AvahiBrowser. The Avahi libraries must be installed, or the
// failure would name the library instead of the daemon.
TEST_F(NoDaemon, BrowseFailsAtOnce) {
  queue::Queue<std::string> out(0);
  auto r = BrowseServices(queue::Deadline::Never(), "", "_kv._tcp.", out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), kNoDaemon);
}

// The same failure has to come through ResolveService unchanged, and not as the deadline's error.
TEST_F(NoDaemon, ResolveFailsAtOnce) {
  auto r = ResolveService(queue::Deadline::Never(), "_kv._tcp.", "kvhost", "local.");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), kNoDaemon);
}

}  // namespace
}  // namespace kv::net::mdns
