// Shared libraries opened while the program runs (dlopen) instead of when it
// starts, for libraries that only some runs need: a run that never needs one
// never pays for loading it and its dependencies.
//
// A library is named by its versioned soname ("libcurl.so.4"), the name the
// program would otherwise have been linked against, so that the ABI the
// code was compiled for is the one it gets. Opened libraries stay loaded for
// the rest of the process. Safe to call from any thread.
#ifndef KV_DYNLOAD_DYNLOAD_H_
#define KV_DYNLOAD_DYNLOAD_H_

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace kv::dynload {

class Library {
 public:
  // Opens the library with every symbol bound at once and kept out of the
  // global scope. The error is the dynamic loader's text, such as
  // "libx.so.1: cannot open shared object file: No such file or directory".
  [[nodiscard]] static Result<Library> Open(const char* soname);

  // The address of the symbol; the error is the loader's text
  // ("libx.so.1: undefined symbol: x_init").
  [[nodiscard]] Result<void*> Symbol(const char* name) const;

  // The function of that name, as type F (a function type).
  template <typename F>
  [[nodiscard]] Result<F*> Function(const char* name) const {
    auto address = Symbol(name);
    if (!address) return Fail(address.error());
    return reinterpret_cast<F*>(*address);
  }

  // Stores the function of that name, as the type of slot, in slot.
  template <typename F>
  [[nodiscard]] Result<void> Bind(const char* name, F*& slot) const {
    auto function = Function<F>(name);
    if (!function) return Fail(function.error());
    slot = *function;
    return {};
  }

  const std::string& soname() const { return soname_; }

 private:
  Library(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* handle_;  // never closed
  std::string soname_;
};

// A table of functions resolved from libraries that are opened on first
// use and kept for the rest of the process: Open (opening the libraries and
// binding the table) runs on the first call of Outcome, by one thread while
// any others wait, and every later call gives its outcome. Loaded gives the
// table once Open has succeeded, null before that or after a failure.
template <typename Functions, Result<Functions> (*Open)()>
class OpenedOnce {
 public:
  static const Result<Functions>& Outcome() {
    // Never destroyed, as the libraries are never closed.
    static const Result<Functions>& outcome = Publish(*new Result<Functions>(Open()));
    return outcome;
  }

  static const Functions* Loaded() { return published_.load(std::memory_order_acquire); }

 private:
  static const Result<Functions>& Publish(const Result<Functions>& outcome) {
    if (outcome) published_.store(&*outcome, std::memory_order_release);
    return outcome;
  }

  static inline std::atomic<const Functions*> published_{nullptr};
};

// What a run that needs a library makes of its loading: nothing when it
// loaded, else "WHAT requires LIBRARY: why", WHAT saying what needed it.
template <typename Functions>
[[nodiscard]] Result<void> Required(const Result<Functions>& loaded, std::string_view what,
                                    std::string_view library) {
  if (loaded) return {};
  return Fail(std::string(what) + " requires " + std::string(library) + ": " + loaded.error().message());
}

}  // namespace kv::dynload

#endif  // KV_DYNLOAD_DYNLOAD_H_
