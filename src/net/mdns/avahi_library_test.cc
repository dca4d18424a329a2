#include "net/mdns/avahi_library.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/forwarded.h"

namespace kv::net::mdns::avahi {
namespace {

TEST(AvahiLibrary, Loads) {
  auto loaded = Load("browsing");
  EXPECT_TRUE(loaded) << loaded.error().message();
}

// Each row spoils one library and keeps the other real. The common library is opened first, so a
// row about the client needs a good common one to get that far.
TEST(AvahiLibrary, MissingLibraryIsAnErrorNamingWhatNeededIt) {
  const std::string prefix = "browsing requires the Avahi client library: ";
  struct Case {
    const char* client;
    const char* common;
    std::string cause;  // the loader's text, as far as it is the same everywhere
  } cases[] = {
      {"libavahi-client-absent.so.3", kCommonSoname, "libavahi-client-absent.so.3: cannot open shared object file"},
      {kClientSoname, "libavahi-common-absent.so.3", "libavahi-common-absent.so.3: cannot open shared object file"},
      // Libraries that open but are not Avahi's (named by their paths).
      {"libm.so.6", kCommonSoname, "libm.so.6: undefined symbol: avahi_client_new"},
      {kClientSoname, "libm.so.6", "libm.so.6: undefined symbol: avahi_simple_poll_new"},
  };
  for (const Case& c : cases) {
    auto loaded = TryLoad(c.client, c.common, "browsing");
    ASSERT_FALSE(loaded) << c.client << " " << c.common;
    const std::string& message = loaded.error().message();
    EXPECT_TRUE(message.starts_with(prefix)) << message;
    // The search starts behind the prefix and accepts more text after the cause, since the
    // loader's wording may go on.
    EXPECT_NE(message.find(c.cause, prefix.size()), std::string::npos) << message;
  }
}

// Every function declared for the libraries is in the one named, and
// avahi_browser.cc's calls go to this package's forwarders.
TEST(AvahiLibrary, EveryDeclaredFunctionIsForwarded) {
  const testing::Forwarded table[] = {KV_AVAHI_FUNCTIONS(KV_TESTING_FORWARDED)};
  testing::ExpectForwarded(kSonames, table);
}

}  // namespace
}  // namespace kv::net::mdns::avahi
