// The authentication step of kvctl, run in-process against kvd-sim.
#include "kvctl/authenticate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/logger.h"
#include "kvctl/connection_url.h"
#include "kvctl/options.h"
#include "kvd_sim/daemon.h"
#include "net/client/client.h"
#include "net/client/dial.h"
#include "plist/value.h"
#include "testing/temp_dir.h"
#include "testing/temp_stream.h"

namespace kv::kvctl {
namespace {

// The netrc name is the URL's host part exactly as written, for URLs that
// this machine cannot dial (a final dot, a dnssd:// name): the step runs on
// a client connected to an in-process daemon.
TEST(AuthenticateClientTest, NetrcNameIsTheHostPartAsWritten) {
  testing::TempDir dir("kvctl-authn-");
  kvdsim::Options o;
  o.socket_path = dir.Path("kvd");
  o.auth.methods = {"PAM"};
  o.auth.script = plist::Value::FromArray({plist::Value::FromArray({})});
  auto daemon = kvdsim::Daemon::Start(o);
  ASSERT_TRUE(daemon.has_value()) << daemon.error().message();
  dir.Put("netrc", "machine kvd.example login a password b\nmachine Kvd.Example.:7000 login c password d\n");
  ASSERT_EQ(::chmod(dir.Path("netrc").c_str(), 0600), 0);
  struct Case {
    const char* url;
    const char* found;  // the last netrc line logged
  };
  const Case cases[] = {
      {"kv://kvd.example.:7000", "netrc empty for machine: kvd.example.:7000"},
      {"kv://kvd.example:7000", "netrc empty for machine: kvd.example:7000"},
      {"dnssd://Kvd.Example.:7000", "using credentials from netrc file: "},
      {"dnssd://kvd.example", "using credentials from netrc file: "},
      {"kv:///var/tmp/kvd", "netrc empty for machine: "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.url);
    auto client = net::Dial(o.socket_path, {});
    ASSERT_TRUE(client.has_value()) << client.error().message();
    auto url = ParseConnectionURL(k.url);
    ASSERT_TRUE(url.has_value());
    Options options;
    options.netrc = dir.Path("netrc");
    testing::TempStream log_stream;
    log::SetOutput(log_stream.get());
    auto done = authenticateClient(options, *url, **client);
    log::Discard();
    EXPECT_TRUE(done.has_value()) << done.error().message();
    EXPECT_TRUE((*client)->Authenticated());
    const std::string logged = log_stream.Content();
    EXPECT_NE(logged.find(std::string("searching netrc for machine: ") + url->host + "\n"), std::string::npos)
        << logged;
    EXPECT_NE(logged.find(k.found), std::string::npos) << logged;
  }
}

// A password is not taken from a netrc file that others may read, and the
// run stops before any exchange; an entry without one may come from it.
TEST(AuthenticateClientTest, NetrcReadableByOthers) {
  testing::TempDir dir("kvctl-authn-");
  kvdsim::Options o;
  o.socket_path = dir.Path("kvd");
  o.auth.methods = {"PAM"};
  o.auth.script = plist::Value::FromArray({plist::Value::FromArray({})});
  auto daemon = kvdsim::Daemon::Start(o);
  ASSERT_TRUE(daemon.has_value()) << daemon.error().message();
  dir.Put("netrc", "machine kvd.example login a password b\ndefault login c\n");
  const std::string path = dir.Path("netrc");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  Options options;
  options.netrc = path;
  for (const char* url_text : {"kv://kvd.example", "kv://other"}) {
    SCOPED_TRACE(url_text);
    auto client = net::Dial(o.socket_path, {});
    ASSERT_TRUE(client.has_value()) << client.error().message();
    auto url = ParseConnectionURL(url_text);
    ASSERT_TRUE(url.has_value());
    auto done = authenticateClient(options, *url, **client);
    if (std::string_view(url_text) == "kv://kvd.example") {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error().message(), "invalid netrc file at \"" + path + "\": readable by others (mode 0644); run chmod 600 " + path);
      EXPECT_FALSE((*client)->Authenticated());
    } else {
      EXPECT_TRUE(done.has_value()) << done.error().message();
    }
  }
}

}  // namespace
}  // namespace kv::kvctl
