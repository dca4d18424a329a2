#include "parameter/curl_library.h"

#include <curl/curl.h>

#include <cstdarg>
#include <span>
#include <string>

#include "dynload/dynload.h"

namespace kv::parameter::curl {
namespace {

// The functions called through this file, each with the type curl.h gives it.
struct Functions {
  KV_CURL_FUNCTIONS(KV_DYNLOAD_FIELD)

  static constexpr std::string_view kLibrary = "libcurl";
  static constexpr auto kSonames = curl::kSonames;
  [[nodiscard]] static Result<void> Bind(std::span<const dynload::Library> libraries, Functions* table) {
    return dynload::FirstFailure({KV_CURL_FUNCTIONS(KV_DYNLOAD_BIND)});
  }
};

using Libcurl = dynload::LazyLibrary<Functions>;
const Functions* Loaded() { return Libcurl::Loaded(); }

}  // namespace

Result<void> Load(std::string_view what) { return Libcurl::Load(what); }

Result<void> TryLoad(const char* soname, std::string_view what) {
  const char* const sonames[] = {soname};
  return Libcurl::TryLoad(sonames, what);
}

}  // namespace kv::parameter::curl

// The libcurl functions link.cc calls. They are not exported from the
// program (nothing it links refers to them), so libcurl's own calls are
// never bound to them.
using kv::parameter::curl::Loaded;

extern "C" {

CURLcode curl_global_init(long flags) {
  const auto* f = Loaded();
  return f ? f->curl_global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  const auto* f = Loaded();
  return f ? f->curl_easy_init() : nullptr;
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
    rc = (f->curl_easy_setopt)(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = (f->curl_easy_setopt)(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using AnyFunction = void (*)();
    rc = (f->curl_easy_setopt)(handle, option, va_arg(args, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = (f->curl_easy_setopt)(handle, option, va_arg(args, curl_off_t));
  } else {
    rc = (f->curl_easy_setopt)(handle, option, va_arg(args, void*));  // struct curl_blob*
  }
  va_end(args);
  return rc;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

CURLcode curl_easy_perform(CURL* handle) {
  const auto* f = Loaded();
  return f ? f->curl_easy_perform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
  if (const auto* f = Loaded()) f->curl_easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  const auto* f = Loaded();
  return f ? f->curl_easy_strerror(code) : "libcurl is not loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const auto* f = Loaded();
  return f ? f->curl_slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (const auto* f = Loaded()) f->curl_slist_free_all(list);
}

}  // extern "C"
