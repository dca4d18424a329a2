// liburiparser, opened when a run first parses a URL rather than when the
// program starts: runs that parse none (-version, -help, -sun-trigger,
// -cert-create, a file configuration without links) never load it, and the
// others search one library fewer for each symbol bound at start.
//
// uriparser_library.cc defines the uriparser functions url.cc calls
// (KV_URIPARSER_FUNCTIONS); each forwards to the function of the same name
// in the opened library. Load must have succeeded before any of them is called;
// called earlier or after a failed Load they fail as uriparser does when it
// runs out of memory (URI_ERROR_MALLOC).
#ifndef KV_URL_URIPARSER_LIBRARY_H_
#define KV_URL_URIPARSER_LIBRARY_H_

#include <array>
#include <string_view>

#include "base/error.h"

namespace kv::url::uriparser {

// The library loaded: the ABI of uriparser 0.9.
inline constexpr const char* kSoname = "liburiparser.so.1";
inline constexpr std::array<const char*, 1> kSonames = {kSoname};

// The functions forwarded, as X(0, NAME): all from kSoname.
#define KV_URIPARSER_FUNCTIONS(X) \
  X(0, uriParseSingleUriExA)      \
  X(0, uriFreeUriMembersA)        \
  X(0, uriToStringCharsRequiredA) \
  X(0, uriToStringA)

// Opens liburiparser and resolves the functions the first time; every later
// call gives the first call's outcome. The error names what needed it:
// "<what> requires liburiparser: <why>", where why is the dynamic loader's
// text. Safe to call from any thread.
[[nodiscard]] Result<void> Load(std::string_view what);

// The outcome Load would have for a library of that name; that library is
// not the one the forwarding functions use. For tests.
[[nodiscard]] Result<void> TryLoad(const char* soname, std::string_view what);

}  // namespace kv::url::uriparser

#endif  // KV_URL_URIPARSER_LIBRARY_H_
