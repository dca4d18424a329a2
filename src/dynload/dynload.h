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
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The first failure among binds already made, in their order; nothing when
// all succeeded.
[[nodiscard]] Result<void> FirstFailure(std::initializer_list<Result<void>> binds);

// A library's functions are declared once, as an X-macro of X(LIBRARY,
// NAME) entries (LIBRARY the index of its soname), and expanded with these:
// a field of the function's own type, and its bind into `table` from
// `libraries`.
#define KV_DYNLOAD_FIELD(library, name) decltype(&::name) name = nullptr;
#define KV_DYNLOAD_BIND(library, name) libraries[library].Bind(#name, table->name),

// The functions of Table, taken from libraries opened on first use and
// kept for the rest of the process. Table is a struct of function pointers
// (KV_DYNLOAD_FIELD) with
//   static constexpr std::string_view kLibrary;  // its name in failures
//   static constexpr std::array<const char*, N> kSonames;  // opened in order
//   static Result<void> Bind(std::span<const Library> libraries, Table* table);
// Safe to use from any thread.
template <typename Table>
class LazyLibrary {
 public:
  // Opens the libraries and binds the table the first time; every later
  // call gives the first call's outcome: nothing, or "WHAT requires
  // kLibrary: why", why being the dynamic loader's text.
  [[nodiscard]] static Result<void> Load(std::string_view what) {
    return Required(Once::Outcome(), what, Table::kLibrary);
  }

  // The outcome Load would have for libraries of those names (in the order
  // of kSonames); they are not the ones Loaded gives. For tests.
  [[nodiscard]] static Result<void> TryLoad(std::span<const char* const> sonames, std::string_view what) {
    return Required(Open(sonames), what, Table::kLibrary);
  }

  // The table once Load has succeeded; null before that or after a failure.
  static const Table* Loaded() { return Once::Loaded(); }

 private:
  [[nodiscard]] static Result<Table> Open(std::span<const char* const> sonames) {
    std::vector<Library> libraries;
    for (const char* soname : sonames) {
      auto library = Library::Open(soname);
      if (!library) return Fail(library.error());
      libraries.push_back(std::move(*library));
    }
    Table table;
    if (auto bound = Table::Bind(libraries, &table); !bound) return Fail(bound.error());
    return table;
  }

  [[nodiscard]] static Result<Table> OpenDefault() { return Open(Table::kSonames); }

  using Once = OpenedOnce<Table, OpenDefault>;
};

}  // namespace kv::dynload

#endif  // KV_DYNLOAD_DYNLOAD_H_
