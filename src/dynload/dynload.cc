#include "dynload/dynload.h"

#include <dlfcn.h>

#include "base/mutex.h"

namespace kv::dynload {
namespace {

// dlerror's text belongs to the calling thread but is reset by the next
// dl* call on it; the lock keeps other users of this file from calling in
// between while it is read.
Mutex& LoaderMutex() {
  static Mutex mu;
  return mu;
}

std::string LastError(const char* fallback) KV_REQUIRES(LoaderMutex()) {
  const char* text = ::dlerror();
  return text != nullptr ? text : fallback;
}

}  // namespace

Result<Library> Library::Open(const char* soname) {
  MutexLock lock(LoaderMutex());
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Fail(LastError("cannot open the library"));
  return Library(handle, soname);
}

Result<void*> Library::Symbol(const char* name) const {
  MutexLock lock(LoaderMutex());
  ::dlerror();  // a symbol may be null; only a set error tells of a failure
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) {
    const char* text = ::dlerror();
    if (text != nullptr) return Fail(text);
    return Fail(soname_ + ": symbol " + name + " is null");
  }
  return address;
}

Result<void> FirstFailure(std::initializer_list<Result<void>> binds) {
  for (const Result<void>& r : binds) {
    if (!r) return r;
  }
  return {};
}

}  // namespace kv::dynload
