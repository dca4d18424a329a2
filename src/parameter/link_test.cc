#include "parameter/link.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace kv::parameter {
namespace {

using kv::testing::ClearProxyEnvironment;
using kv::testing::HTTPReply;
using kv::testing::HTTPRequest;
using kv::testing::HTTPServer;
using kv::testing::UnusedLoopbackPort;

constexpr const char* kPlistAccept = "application/xml, application/x-plist";

class Link : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearProxyEnvironment();
    SetUserAgent("kelvane.kvctl/5.10.0");
  }
  void TearDown() override { SetUserAgent(""); }
  std::string Write(const std::string& name, const std::string& content) {
    EXPECT_TRUE(dir_.Put(name, content)) << name;
    return dir_.Path(name);
  }

  kv::testing::TempDir dir_{"kv_link_test_"};
};

TEST_F(Link, ReadsFileURLs) {
  const std::string plain = Write("a.txt", "hello\n");
  const std::string spaced = Write("a b%.txt", "spaced");
  const std::string dir = dir_.path();
  struct {
    std::string link;
    std::string want;
  } cases[] = {
      {"file://" + plain, "hello\n"},
      {"FILE://" + plain, "hello\n"},
      {"File:" + plain, "hello\n"},
      {"file://somehost" + plain, "hello\n"},  // the host is ignored
      {"file://" + dir + "/a%20b%25.txt", "spaced"},
      {"file://" + dir + "/%61.txt", "hello\n"},
      {"file://" + plain + "?query#fragment", "hello\n"},
  };
  for (const auto& c : cases) {
    auto got = getLink(c.link, "text");
    ASSERT_TRUE(got.has_value()) << c.link << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.link;
  }
}

TEST_F(Link, FileFailures) {
  Write("a.txt", "x");
  const std::string missing = dir_.Path("missing.txt");
  struct {
    std::string link;
    std::string want;  // the start of the error
  } cases[] = {
      {"file://" + missing, "open " + missing + ": "},
      {"file:a.txt", "open : "},              // no slashes: an empty path
      {"file://" + dir_.path(), "read " + dir_.path() + ": "},  // a directory
      {"file://" + dir_.Path("a%00.txt"), "open "},
  };
  for (const auto& c : cases) {
    auto got = getLink(c.link, "text");
    ASSERT_FALSE(got.has_value()) << c.link;
    EXPECT_EQ(got.error().message().substr(0, c.want.size()), c.want) << got.error().message();
  }
}

TEST_F(Link, ParseLinkNamesTheTargetWithoutReadingIt) {
  struct {
    const char* link;
    LinkTarget::Kind kind;
    const char* where;
  } cases[] = {
      {"file:///no/such/dir/a%20b.json", LinkTarget::Kind::kFile, "/no/such/dir/a b.json"},
      {"FILE://host/x", LinkTarget::Kind::kFile, "/x"},
      {"file:name", LinkTarget::Kind::kFile, ""},
      {"http://127.0.0.1:1/a?b=c", LinkTarget::Kind::kFetch, "http://127.0.0.1:1/a?b=c"},
      {"HTTPS://h.example/p", LinkTarget::Kind::kFetch, "HTTPS://h.example/p"},
  };
  for (const auto& c : cases) {
    auto got = ParseLink(c.link);
    ASSERT_TRUE(got.has_value()) << c.link << ": " << got.error().message();
    EXPECT_EQ(got->kind, c.kind) << c.link;
    EXPECT_EQ(got->where, c.where) << c.link;
  }
  for (const char* link : {"x", "ftp://127.0.0.1/a", "http://exa mple/"}) {
    auto parsed = ParseLink(link);
    auto read = getLink(link, "json");
    ASSERT_FALSE(parsed.has_value()) << link;
    ASSERT_FALSE(read.has_value()) << link;
    EXPECT_EQ(parsed.error().message(), read.error().message()) << link;
  }
}

TEST_F(Link, RefusesLinksThatAreNotFetched) {
  const std::string plain = Write("a.json", "{}");
  const std::string kNeedsScheme =
      "a link needs a scheme: file:///absolute/path for a file, http:// or https:// for the web";
  const std::string kSchemes = "kvctl reads file:, http: and https: links";
  struct {
    std::string link;
    std::string want;
  } cases[] = {
      // A path is not a file URL: it has no scheme. Each message says what
      // to write instead.
      {plain, "get \"" + plain + "\": unsupported protocol scheme \"\"; write the link as file://" + plain},
      {"x", "get \"x\": unsupported protocol scheme \"\"; " + kNeedsScheme},
      {"//127.0.0.1/a", "get \"//127.0.0.1/a\": unsupported protocol scheme \"\"; " + kNeedsScheme},
      {"ftp://127.0.0.1/a", "get \"ftp://127.0.0.1/a\": unsupported protocol scheme \"ftp\"; " + kSchemes},
      {"gopher://127.0.0.1/a", "get \"gopher://127.0.0.1/a\": unsupported protocol scheme \"gopher\"; " + kSchemes},
      {"dict://127.0.0.1:1/x", "get \"dict://127.0.0.1:1/x\": unsupported protocol scheme \"dict\"; " + kSchemes},
      {"http://exa mple/", "parse \"http://exa mple/\": invalid URL at offset 10"},
      {"http://[::1/", "parse \"http://[::1/\": invalid URL at offset 11"},
      {"file:///%zz", "parse \"file:///%zz\": invalid URL at offset 9"},
  };
  for (const auto& c : cases) {
    auto got = getLink(c.link, "json");
    ASSERT_FALSE(got.has_value()) << c.link;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST_F(Link, SendsTheStatedHeaders) {
  HTTPServer server([](const HTTPRequest&) { return HTTPReply{200, "OK", {}, "body"}; });
  struct {
    const char* kind;
    std::vector<std::string> accept;
  } cases[] = {
      {"plist", {kPlistAccept}},
      {"json", {}},
      {"text", {}},
      {"other", {}},
  };
  for (const auto& c : cases) {
    auto got = getLink(server.URL("/p"), c.kind);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, "body");
    const HTTPRequest r = server.requests().back();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/p");
    EXPECT_EQ(r.Header("accept"), c.accept) << c.kind;
    EXPECT_EQ(r.Header("user-agent"), std::vector<std::string>{"kelvane.kvctl/5.10.0"});
    EXPECT_TRUE(r.Header("accept-encoding").empty());
    EXPECT_TRUE(r.Header("content-length").empty());
    for (const auto& [name, value] : r.headers) {
      EXPECT_TRUE(name == "host" || name == "accept" || name == "user-agent") << name << ": " << value;
    }
  }
  // Without a User-Agent setting none is sent.
  SetUserAgent("");
  ASSERT_TRUE(getLink(server.URL("/q"), "text").has_value());
  EXPECT_TRUE(server.requests().back().Header("user-agent").empty());
}

TEST_F(Link, ReturnsTheBodyWhateverTheStatus) {
  const std::string page = "<html><body>Not Found</body></html>";
  HTTPServer server([&](const HTTPRequest&) { return HTTPReply{404, "Not Found", {}, page}; });
  auto got = getLink(server.URL("/missing"), "text");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, page);
}

// /hop/N redirects to /hop/N-1; /hop/0 answers.
HTTPReply Hops(const HTTPRequest& r) {
  const int n = std::atoi(r.target.c_str() + 5);
  if (n == 0) return HTTPReply{200, "OK", {}, "arrived"};
  return HTTPReply{302, "Found", {{"Location", "/hop/" + std::to_string(n - 1)}}, "moved"};
}

TEST_F(Link, FollowsUpToTenRedirects) {
  HTTPServer server(Hops);
  auto got = getLink(server.URL("/hop/10"), "plist");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "arrived");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 11u);
  // Every hop carries the same headers.
  for (const HTTPRequest& r : requests) {
    EXPECT_EQ(r.Header("accept"), std::vector<std::string>{kPlistAccept}) << r.target;
    EXPECT_EQ(r.Header("user-agent"), std::vector<std::string>{"kelvane.kvctl/5.10.0"}) << r.target;
  }

  auto too_many = getLink(server.URL("/hop/11"), "plist");
  ASSERT_FALSE(too_many.has_value());
  EXPECT_NE(too_many.error().message().find("get \"" + server.URL("/hop/11") + "\": "), std::string::npos);
  EXPECT_NE(too_many.error().message().find("redirect"), std::string::npos) << too_many.error().message();
}

TEST_F(Link, RedirectsOnlyToHTTP) {
  const std::string secret = Write("secret.txt", "secret");
  HTTPServer server([&](const HTTPRequest& r) {
    const std::string where = r.target == "/to-file" ? "file://" + secret : "ftp://127.0.0.1/x";
    return HTTPReply{302, "Found", {{"Location", where}}, "moved"};
  });
  for (const char* path : {"/to-file", "/to-ftp"}) {
    auto got = getLink(server.URL(path), "text");
    ASSERT_FALSE(got.has_value()) << path << " gave " << *got;
    EXPECT_EQ(got.error().message().find("secret"), std::string::npos);
  }
}

TEST_F(Link, RefusedConnection) {
  const std::string url = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/x";
  auto got = getLink(url, "json");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message().substr(0, url.size() + 8), "get \"" + url + "\": ") << got.error().message();
}

// Error messages do not show a password given in the link.
TEST_F(Link, ErrorsHideThePassword) {
  const std::string port = std::to_string(UnusedLoopbackPort());
  struct {
    std::string link;
    std::string want;
  } cases[] = {
      {"http://kv:s3cret@127.0.0.1:" + port + "/x", "get \"http://kv:xxxxx@127.0.0.1:" + port + "/x\": "},
      {"http://kv@127.0.0.1:" + port + "/x", "get \"http://kv@127.0.0.1:" + port + "/x\": "},
      {"ftp://kv:s3cret@127.0.0.1/x", "get \"ftp://kv:xxxxx@127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
  };
  for (const auto& c : cases) {
    auto got = getLink(c.link, "text");
    ASSERT_FALSE(got.has_value()) << c.link;
    EXPECT_EQ(got.error().message().substr(0, c.want.size()), c.want) << got.error().message();
    EXPECT_EQ(got.error().message().find("s3cret"), std::string::npos) << got.error().message();
  }
}

TEST_F(Link, TakesProxiesFromTheEnvironment) {
  HTTPServer proxy([](const HTTPRequest&) { return HTTPReply{200, "OK", {}, "via proxy"}; });
  setenv("http_proxy", proxy.URL("").c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  // The name is never looked up: the proxy is asked for the whole URL.
  auto got = getLink("http://kelvane.invalid/config.json", "json");
  unsetenv("http_proxy");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://kelvane.invalid/config.json");
}

// A server that accepts the connection and never speaks: the TLS handshake
// gives up after its own limit, well before the connection limit.
TEST_F(Link, BoundsTheTLSHandshake) {
  // The limit shortened from 10 seconds, so that the test waits it out in a
  // moment.
  SetFetchTimeouts({.tls_handshake = std::chrono::milliseconds(300)});
  HTTPServer silent([](const HTTPRequest&) { return HTTPReply{}; }, /*silent=*/true);
  const auto start = std::chrono::steady_clock::now();
  auto got = getLink("https://127.0.0.1:" + std::to_string(silent.port()) + "/", "json");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  SetFetchTimeouts({});
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().message().find("TLS handshake timeout"), std::string::npos) << got.error().message();
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

// Each limit ends a fetch that goes over it, and the message names it.
// The time limits are shortened from 60 and 30 seconds.
TEST_F(Link, LimitsEndAFetch) {
  using Body = HTTPReply::Body;
  const std::string full(static_cast<std::size_t>(kMaxFetchBytes), 'a');
  struct Case {
    const char* name;
    FetchTimeouts timeouts;
    HTTPReply reply;
    std::string want;  // the message after "get "URL": "
  };
  const Case cases[] = {
      {"headers then silence", {.low_speed = std::chrono::seconds(1)}, {.body = "x", .send = Body::kSilent},
       "less than 1 byte a second for 1 s, the low-speed limit"},
      {"a byte every 50 ms", {.whole = std::chrono::milliseconds(400)}, {.body = "abc", .send = Body::kTrickle},
       "not done within the limit of 400 ms for a whole fetch"},
      {"an endless body", {}, {.body = std::string(65536, 'e'), .send = Body::kEndless},
       "body larger than the limit of 16777216 bytes"},
      {"a stated length over the limit", {}, {.body = full + "a"}, "body larger than the limit of 16777216 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetFetchTimeouts(c.timeouts);
    HTTPServer server([&](const HTTPRequest&) { return c.reply; });
    const auto start = std::chrono::steady_clock::now();
    auto got = getLink(server.URL("/p"), "text");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    SetFetchTimeouts({});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "get \"" + server.URL("/p") + "\": " + c.want);
    EXPECT_LT(elapsed, std::chrono::seconds(5));
  }
  // A body of exactly the limit is returned whole.
  HTTPServer server([&](const HTTPRequest&) { return HTTPReply{.body = full}; });
  auto got = getLink(server.URL("/p"), "text");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, full);
}

// An endless body takes little more memory than the body limit.
TEST_F(Link, EndlessBodyKeepsMemoryBounded) {
  HTTPServer server([](const HTTPRequest&) {
    return HTTPReply{.body = std::string(65536, 'e'), .send = HTTPReply::Body::kEndless};
  });
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  auto got = getLink(server.URL("/p"), "text");
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  ASSERT_FALSE(got.has_value());
  // The server counts what it wrote once each write has returned, which may
  // come after the fetch has read it and given up.
  for (int i = 0; i < 500 && server.body_bytes_sent() < kMaxFetchBytes; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(server.body_bytes_sent(), kMaxFetchBytes);
  // The body stops at its limit (16 MiB) instead of growing without end; a
  // sanitizer's shadow memory and quarantine add their own (seen: 66 MiB).
#ifdef KV_SANITIZED
  constexpr long kBoundKiB = 256 * 1024;
#else
  constexpr long kBoundKiB = 48 * 1024;
#endif
  const long grown_kib = after.ru_maxrss - before.ru_maxrss;
  EXPECT_LT(grown_kib, kBoundKiB) << "peak resident size grew by " << grown_kib << " KiB";
}

}  // namespace
}  // namespace kv::parameter
