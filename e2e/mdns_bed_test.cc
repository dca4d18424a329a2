// Discovery against the test bed (testbed/mdns-bed.sh): runs in the bed's
// namespace A, where avahi-daemon sees what testbed/advertise.py advertises
// from namespace B:
//   "KV Host"    kvhost.local.    7000  127.0.0.1 192.0.2.2 fe80::2 2001:db8:1::2
//   "KvTwin"     KvTwin.local.    7001  192.0.2.2
//   "KvTwin #2"  KvTwin.local.    7002  192.0.2.2
//   "Link Local" linklocal.local. 7000  169.254.1.1
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/mdns/mdns.h"
#include "queue/deadline.h"

namespace kv::net::mdns {
namespace {

using namespace std::chrono_literals;

// Long enough for every instance to be found on a loaded machine; the
// calls that find what they look for return at once.
constexpr auto kSearch = 20s;

class Bed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("KV_MDNS_BED") == nullptr) GTEST_SKIP() << "runs inside the discovery test bed (mdns-bed.sh run)";
  }
};

// Browses with the given deadline and returns every name relayed, in the
// order taken.
std::vector<std::string> BrowseAll(queue::Deadline deadline, const std::string& domain, const std::string& type,
                                   Result<void>* result) {
  queue::Queue<std::string> out(0);
  std::vector<std::string> names;
  std::thread taker([&] {
    while (auto name = out.Take()) names.push_back(*name);
  });
  *result = BrowseServices(deadline, domain, type, out);
  out.Close();
  taker.join();
  return names;
}

TEST_F(Bed, BrowseRelaysEveryInstanceOnceWithItsHostName) {
  // An empty domain browses "local.". Each instance is reported by Avahi
  // over IPv4 and over IPv6, but relayed once; the two instances of KvTwin
  // give its name twice.
  Result<void> result;
  auto names = BrowseAll(queue::Deadline::After(3s), "", "_kv._tcp.", &result);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"KvTwin.local.", "KvTwin.local.", "kvhost.local.", "linklocal.local."}));
}

TEST_F(Bed, BrowseOfATypeNobodyAdvertisesEndsAtTheDeadlineWithNoError) {
  Result<void> result;
  auto names = BrowseAll(queue::Deadline::After(1s), "local.", "_kvnone._tcp.", &result);
  EXPECT_TRUE(result.has_value());
  EXPECT_TRUE(names.empty());
}

TEST_F(Bed, ListServicesDeliversHostPortAndEveryAddress) {
  auto browse = listServices(queue::Deadline::After(kSearch), "", "_kv._tcp.");
  ASSERT_TRUE(browse.has_value()) << browse.error().message();
  std::optional<ServiceEntry> kvhost;
  while (!kvhost) {
    auto e = (*browse)->entries().Take();
    ASSERT_TRUE(e.has_value()) << "the browse ended without kvhost";
    if (e->host_name == "kvhost.local.") kvhost = *e;
  }
  EXPECT_EQ(kvhost->port, 7000);
  auto text = [](const std::vector<IPAddress>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.String());
    std::sort(out.begin(), out.end());
    return out;
  };
  // The order within a family is the cache's; the set is the advertised one.
  EXPECT_EQ(text(kvhost->ipv4), (std::vector<std::string>{"127.0.0.1", "192.0.2.2"}));
  EXPECT_EQ(text(kvhost->ipv6), (std::vector<std::string>{"2001:db8:1::2", "fe80::2"}));
}

TEST_F(Bed, ResolveMatchesWholeHostNamesInAnyLetterCase) {
  struct Case {
    const char* host;
    const char* domain;
  };
  const Case cases[] = {{"kvhost", "local."}, {"KVHOST", "local."}, {"kvhost", "local"}, {"KvHost", "LOCAL."}};
  for (const Case& c : cases) {
    auto r = ResolveService(queue::Deadline::After(kSearch), "_kv._tcp.", c.host, c.domain);
    ASSERT_TRUE(r.has_value()) << c.host << " " << c.domain << ": " << r.error().message();
    std::vector<std::string> got;
    for (const TCPAddr& a : *r) got.push_back(a.String());
    // Loopback and link-local left out, IPv4 first.
    EXPECT_EQ(got, (std::vector<std::string>{"192.0.2.2:7000", "[2001:db8:1::2]:7000"})) << c.host;
  }
}

TEST_F(Bed, ResolveOfAHostWithTwoInstancesTakesTheFirst) {
  auto r = ResolveService(queue::Deadline::After(kSearch), "_kv._tcp.", "kvtwin", "local.");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].ip.String(), "192.0.2.2");
  EXPECT_TRUE((*r)[0].port == 7001 || (*r)[0].port == 7002) << (*r)[0].port;
}

TEST_F(Bed, ResolveOfALinkLocalOnlyHostGivesAnEmptyListAndNoError) {
  auto r = ResolveService(queue::Deadline::After(kSearch), "_kv._tcp.", "linklocal", "local.");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(r->empty());
}

TEST_F(Bed, ResolveWithNoMatchReturnsTheDeadlineError) {
  // "kvhost.local" in "local." targets kvhost.local.local., which nobody
  // advertises.
  for (const char* host : {"kvhost.local", "nobody"}) {
    auto r = ResolveService(queue::Deadline::After(1s), "_kv._tcp.", host, "local.");
    ASSERT_FALSE(r.has_value()) << host;
    EXPECT_EQ(r.error(), queue::DeadlineExceeded()) << host;
  }
}

TEST_F(Bed, ABrowseEndsWhenCancelledOrDestroyedWhileItsEntryWaits) {
  // Nobody takes the entries: they wait in the queue when the browse ends;
  // everything is freed all the same (checked under the leak checker).
  for (bool cancel : {true, false}) {
    auto browse = listServices(queue::Deadline::After(kSearch), "", "_kv._tcp.");
    ASSERT_TRUE(browse.has_value());
    auto first = (*browse)->entries().Take(queue::Deadline::After(kSearch));
    ASSERT_TRUE(first.has_value() && first->has_value());
    if (cancel) {
      (*browse)->Cancel();
      // Closed once the browse has ended; what was waiting may be drained.
      while ((*browse)->entries().Take()) {
      }
    }
    browse->reset();
  }
}

}  // namespace
}  // namespace kv::net::mdns
