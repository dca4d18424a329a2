#include "url/uriparser_library.h"

#include <uriparser/Uri.h>

#include "dynload/dynload.h"

namespace kv::url::uriparser {
namespace {

// The functions called through this file, each with the type Uri.h gives it.
struct Functions {
  decltype(&::uriParseSingleUriExA) parse = nullptr;
  decltype(&::uriFreeUriMembersA) free_members = nullptr;
  decltype(&::uriToStringCharsRequiredA) chars_required = nullptr;
  decltype(&::uriToStringA) to_string = nullptr;
};

[[nodiscard]] Result<Functions> Open(const char* soname) {
  auto library = dynload::Library::Open(soname);
  if (!library) return Fail(library.error());
  Functions f;
  for (Result<void> r : {library->Bind("uriParseSingleUriExA", f.parse),
                         library->Bind("uriFreeUriMembersA", f.free_members),
                         library->Bind("uriToStringCharsRequiredA", f.chars_required),
                         library->Bind("uriToStringA", f.to_string)}) {
    if (!r) return Fail(r.error());
  }
  return f;
}

// What the library is called in a failure.
constexpr std::string_view kLibrary = "liburiparser";

[[nodiscard]] Result<Functions> OpenLiburiparser() { return Open(kSoname); }

// The functions the forwarders call.
using Liburiparser = dynload::OpenedOnce<Functions, OpenLiburiparser>;
const Functions* Loaded() { return Liburiparser::Loaded(); }

}  // namespace

Result<void> Load(std::string_view what) { return dynload::Required(Liburiparser::Outcome(), what, kLibrary); }

Result<void> TryLoad(const char* soname, std::string_view what) {
  return dynload::Required(Open(soname), what, kLibrary);
}

}  // namespace kv::url::uriparser

// The uriparser functions url.cc calls. They are not exported from the
// program (nothing it links refers to them), so the library's own calls
// are never bound to them.
using kv::url::uriparser::Loaded;

extern "C" {

int uriParseSingleUriExA(UriUriA* uri, const char* first, const char* after_last, const char** error_pos) {
  const auto* f = Loaded();
  return f ? f->parse(uri, first, after_last, error_pos) : URI_ERROR_MALLOC;
}

void uriFreeUriMembersA(UriUriA* uri) {
  if (const auto* f = Loaded()) f->free_members(uri);
}

int uriToStringCharsRequiredA(const UriUriA* uri, int* chars_required) {
  const auto* f = Loaded();
  return f ? f->chars_required(uri, chars_required) : URI_ERROR_MALLOC;
}

int uriToStringA(char* dest, const UriUriA* uri, int max_chars, int* chars_written) {
  const auto* f = Loaded();
  return f ? f->to_string(dest, uri, max_chars, chars_written) : URI_ERROR_MALLOC;
}

}  // extern "C"
