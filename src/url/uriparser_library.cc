#include "url/uriparser_library.h"

#include <uriparser/Uri.h>

#include <span>

#include "dynload/dynload.h"

namespace kv::url::uriparser {
namespace {

// The functions called through this file, each with the type Uri.h gives it.
struct Functions {
  KV_URIPARSER_FUNCTIONS(KV_DYNLOAD_FIELD)

  static constexpr std::string_view kLibrary = "liburiparser";
  static constexpr auto kSonames = uriparser::kSonames;
  [[nodiscard]] static Result<void> Bind(std::span<const dynload::Library> libraries, Functions* table) {
    return dynload::FirstFailure({KV_URIPARSER_FUNCTIONS(KV_DYNLOAD_BIND)});
  }
};

using Liburiparser = dynload::LazyLibrary<Functions>;
const Functions* Loaded() { return Liburiparser::Loaded(); }

}  // namespace

Result<void> Load(std::string_view what) { return Liburiparser::Load(what); }

Result<void> TryLoad(const char* soname, std::string_view what) {
  const char* const sonames[] = {soname};
  return Liburiparser::TryLoad(sonames, what);
}

}  // namespace kv::url::uriparser

// The uriparser functions url.cc calls. They are not exported from the
// program (nothing it links refers to them), so the library's own calls
// are never bound to them.
using kv::url::uriparser::Loaded;

extern "C" {

int uriParseSingleUriExA(UriUriA* uri, const char* first, const char* after_last, const char** error_pos) {
  const auto* f = Loaded();
  return f ? f->uriParseSingleUriExA(uri, first, after_last, error_pos) : URI_ERROR_MALLOC;
}

void uriFreeUriMembersA(UriUriA* uri) {
  if (const auto* f = Loaded()) f->uriFreeUriMembersA(uri);
}

int uriToStringCharsRequiredA(const UriUriA* uri, int* chars_required) {
  const auto* f = Loaded();
  return f ? f->uriToStringCharsRequiredA(uri, chars_required) : URI_ERROR_MALLOC;
}

int uriToStringA(char* dest, const UriUriA* uri, int max_chars, int* chars_written) {
  const auto* f = Loaded();
  return f ? f->uriToStringA(dest, uri, max_chars, chars_written) : URI_ERROR_MALLOC;
}

}  // extern "C"
