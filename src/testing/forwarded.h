// Test support: checks that the functions a package forwards to a library
// it opens while running are in that library and that the program's own
// calls reach the forwarders, not the library.
#ifndef KV_TESTING_FORWARDED_H_
#define KV_TESTING_FORWARDED_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <span>

#include "dynload/dynload.h"

namespace kv::testing {

// One forwarded function: the index of its library's soname, its name and
// the address the program's calls go to.
struct Forwarded {
  std::size_t library;
  const char* name;
  void* own;
};

// A Forwarded row from an X(LIBRARY, NAME) entry of a library's list.
#define KV_TESTING_FORWARDED(library, name) ::kv::testing::Forwarded{library, #name, reinterpret_cast<void*>(&::name)},

// Expects each function in its library (sonames[library]), at an address
// other than the program's own.
inline void ExpectForwarded(std::span<const char* const> sonames, std::span<const Forwarded> table) {
  for (const Forwarded& f : table) {
    SCOPED_TRACE(f.name);
    ASSERT_LT(f.library, sonames.size());
    auto library = dynload::Library::Open(sonames[f.library]);
    ASSERT_TRUE(library) << library.error().message();
    auto address = library->Symbol(f.name);
    ASSERT_TRUE(address) << address.error().message();
    EXPECT_NE(*address, f.own) << "the program calls the library's own function";
  }
}

}  // namespace kv::testing

#endif  // KV_TESTING_FORWARDED_H_
