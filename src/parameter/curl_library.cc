#include "parameter/curl_library.h"

#include <curl/curl.h>

#include <cstdarg>
#include <string>

#include "dynload/dynload.h"

namespace kv::parameter::curl {
namespace {

// The functions called through this file, each with the type curl.h gives it.
struct Functions {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

[[nodiscard]] Result<Functions> Open(const char* soname) {
  auto library = dynload::Library::Open(soname);
  if (!library) return Fail(library.error());
  Functions f;
  for (Result<void> r : {library->Bind("curl_global_init", f.global_init),
                         library->Bind("curl_easy_init", f.easy_init),
                         library->Bind("curl_easy_setopt", f.easy_setopt),
                         library->Bind("curl_easy_perform", f.easy_perform),
                         library->Bind("curl_easy_cleanup", f.easy_cleanup),
                         library->Bind("curl_easy_strerror", f.easy_strerror),
                         library->Bind("curl_slist_append", f.slist_append),
                         library->Bind("curl_slist_free_all", f.slist_free_all)}) {
    if (!r) return Fail(r.error());
  }
  return f;
}

// What the library is called in a failure.
constexpr std::string_view kLibrary = "libcurl";

[[nodiscard]] Result<Functions> OpenLibcurl() { return Open(kSoname); }

// The functions the forwarders call.
using Libcurl = dynload::OpenedOnce<Functions, OpenLibcurl>;
const Functions* Loaded() { return Libcurl::Loaded(); }

}  // namespace

Result<void> Load(std::string_view what) { return dynload::Required(Libcurl::Outcome(), what, kLibrary); }

Result<void> TryLoad(const char* soname, std::string_view what) {
  return dynload::Required(Open(soname), what, kLibrary);
}

}  // namespace kv::parameter::curl

// The libcurl functions link.cc calls. They are not exported from the
// program (nothing it links refers to them), so libcurl's own calls are
// never bound to them.
using kv::parameter::curl::Loaded;

extern "C" {

CURLcode curl_global_init(long flags) {
  const auto* f = Loaded();
  return f ? f->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  const auto* f = Loaded();
  return f ? f->easy_init() : nullptr;
}

// curl.h makes curl_easy_setopt a macro that checks for three arguments; the
// parentheses keep it from expanding here. The one variadic argument is
// passed on with the type the option's number range gives it.
//
// The last named parameter is an enumeration, as curl.h declares it; clang
// warns that va_start after one is undefined, but CURLoption is as wide as
// an int, so promotion leaves its value and place unchanged.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
CURLcode(curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
  const auto* f = Loaded();
  if (!f) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = (f->easy_setopt)(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = (f->easy_setopt)(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using AnyFunction = void (*)();
    rc = (f->easy_setopt)(handle, option, va_arg(args, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = (f->easy_setopt)(handle, option, va_arg(args, curl_off_t));
  } else {
    rc = (f->easy_setopt)(handle, option, va_arg(args, void*));  // struct curl_blob*
  }
  va_end(args);
  return rc;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

CURLcode curl_easy_perform(CURL* handle) {
  const auto* f = Loaded();
  return f ? f->easy_perform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
  if (const auto* f = Loaded()) f->easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  const auto* f = Loaded();
  return f ? f->easy_strerror(code) : "libcurl is not loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const auto* f = Loaded();
  return f ? f->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (const auto* f = Loaded()) f->slist_free_all(list);
}

}  // extern "C"
