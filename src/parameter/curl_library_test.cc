#include "parameter/curl_library.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/forwarded.h"

namespace kv::parameter::curl {
namespace {

TEST(CurlLibrary, MissingLibraryIsAnErrorNamingWhatNeededIt) {
  const std::string prefix = "get \"http://h.example/\" requires libcurl: ";
  struct Case {
    const char* soname;
    std::string cause;  // the loader's text, as far as it is the same everywhere
  } cases[] = {
      {"libcurl-absent.so.4", "libcurl-absent.so.4: cannot open shared object file"},
      // A library that opens but is not libcurl (named by its path).
      {"libm.so.6", "libm.so.6: undefined symbol: curl_global_init"},
  };
  for (const Case& c : cases) {
    auto loaded = TryLoad(c.soname, "get \"http://h.example/\"");
    ASSERT_FALSE(loaded) << c.soname;
    const std::string& message = loaded.error().message();
    EXPECT_TRUE(message.starts_with(prefix)) << message;
    EXPECT_NE(message.find(c.cause, prefix.size()), std::string::npos) << message;
  }
}

// Every function declared for the library is in it, and link.cc's calls go
// to this package's forwarders.
TEST(CurlLibrary, EveryDeclaredFunctionIsForwarded) {
  const testing::Forwarded table[] = {KV_CURL_FUNCTIONS(KV_TESTING_FORWARDED)};
  testing::ExpectForwarded(kSonames, table);
}

// Options of every argument type reach libcurl with their values: libcurl
// refuses the out-of-range ones and takes the others.
TEST(CurlLibrary, SetOptionPassesEachArgumentTypeOn) {
  ASSERT_TRUE(Load("test")) << Load("test").error().message();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  ASSERT_NE(handle, nullptr);
  CURL* h = handle.get();

  // long
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_MAXREDIRS, -2L), CURLE_BAD_FUNCTION_ARGUMENT);
  // curl_off_t
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{1} << 40), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{-1}), CURLE_BAD_FUNCTION_ARGUMENT);
  // object pointer
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"), CURLE_OK);
  EXPECT_NE(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "no-such-protocol"), CURLE_OK);
  // function pointer
  curl_write_callback discard = [](char*, size_t size, size_t count, void*) { return size * count; };
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard), CURLE_OK);
  // blob
  char pem[] = "not a certificate";
  curl_blob blob{pem, sizeof pem - 1, CURL_BLOB_COPY};
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob), CURLE_OK);

  EXPECT_STREQ(curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT), "A libcurl function was given a bad argument");
}

}  // namespace
}  // namespace kv::parameter::curl
