#include "url/uriparser_library.h"

#include <gtest/gtest.h>
#include <uriparser/Uri.h>

#include <string>

#include "testing/forwarded.h"

namespace kv::url::uriparser {
namespace {

TEST(UriparserLibrary, MissingLibraryIsAnErrorNamingWhatNeededIt) {
  const std::string prefix = "parsing URLs requires liburiparser: ";
  struct Case {
    const char* soname;
    std::string cause;  // the loader's text, as far as it is the same everywhere
  } cases[] = {
      {"liburiparser-absent.so.1", "liburiparser-absent.so.1: cannot open shared object file"},
      // A library that opens but is not liburiparser.
      {"libm.so.6", "libm.so.6: undefined symbol: uriParseSingleUriExA"},
  };
  for (const Case& c : cases) {
    auto loaded = TryLoad(c.soname, "parsing URLs");
    ASSERT_FALSE(loaded) << c.soname;
    const std::string& message = loaded.error().message();
    EXPECT_TRUE(message.starts_with(prefix)) << message;
    EXPECT_NE(message.find(c.cause, prefix.size()), std::string::npos) << message;
  }
  EXPECT_TRUE(Load("parsing URLs")) << Load("parsing URLs").error().message();
}

// Every function declared for the library is in it, and url.cc's calls go
// to this package's forwarders.
TEST(UriparserLibrary, EveryDeclaredFunctionIsForwarded) {
  const testing::Forwarded table[] = {KV_URIPARSER_FUNCTIONS(KV_TESTING_FORWARDED)};
  testing::ExpectForwarded(kSonames, table);
}

}  // namespace
}  // namespace kv::url::uriparser
