// libcurl, opened when a run first fetches an http or https link rather than
// when the program starts: most runs fetch nothing, and libcurl brings some
// thirty libraries of its own.
//
// curl_library.cc defines the libcurl functions link.cc calls
// (KV_CURL_FUNCTIONS); each forwards to the function of the same name in
// the opened library. Load must have succeeded before any of them is
// called; called earlier or after a failed Load they fail as libcurl does
// when it runs out of memory (a null handle, CURLE_FAILED_INIT).
#ifndef KV_PARAMETER_CURL_LIBRARY_H_
#define KV_PARAMETER_CURL_LIBRARY_H_

#include <array>
#include <string_view>

#include "base/error.h"

namespace kv::parameter::curl {

// The library loaded: the ABI of libcurl 7.x and 8.x.
inline constexpr const char* kSoname = "libcurl.so.4";
inline constexpr std::array<const char*, 1> kSonames = {kSoname};

// The functions forwarded, as X(0, NAME): all from kSoname.
#define KV_CURL_FUNCTIONS(X) \
  X(0, curl_global_init)     \
  X(0, curl_easy_init)       \
  X(0, curl_easy_setopt)     \
  X(0, curl_easy_perform)    \
  X(0, curl_easy_cleanup)    \
  X(0, curl_easy_strerror)   \
  X(0, curl_slist_append)    \
  X(0, curl_slist_free_all)

// Opens libcurl and resolves the functions the first time; every later
// call gives the first call's outcome. The error names what needed it:
// "<what> requires libcurl: <why>", where why is the dynamic loader's text.
// Safe to call from any thread.
[[nodiscard]] Result<void> Load(std::string_view what);

// The outcome Load would have for a library of that name; that library is
// not the one the forwarding functions use. For tests.
[[nodiscard]] Result<void> TryLoad(const char* soname, std::string_view what);

}  // namespace kv::parameter::curl

#endif  // KV_PARAMETER_CURL_LIBRARY_H_
