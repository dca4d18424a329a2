/*
 * Loads the C math library at run time and calls a function from it, then checks that a failed
 * open and a failed symbol lookup both return the dynamic loader's own message.
 */
#include "dynload/dynload.h"

#include <gtest/gtest.h>

namespace kv::dynload {
namespace {

TEST(LibraryTest, OpensByVersionedNameAndResolvesFunctions) {
  auto m = Library::Open("libm.so.6");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->soname(), "libm.so.6");
  auto cosine = m->Function<double(double)>("cos");
  ASSERT_TRUE(cosine) << cosine.error().message();
  EXPECT_EQ((*cosine)(0.0), 1.0);
}

TEST(LibraryTest, FailuresCarryTheLoadersText) {
  struct Case {
    const char* soname;
    const char* symbol;  // looked up when the library opens
    const char* want;    // part of the error
  } cases[] = {
      {"libkv-absent.so.0", nullptr, "libkv-absent.so.0: cannot open shared object file"},
      {"/nonexistent/libkv.so.1", nullptr, "/nonexistent/libkv.so.1: cannot open shared object file"},
      {"libm.so.6", "kv_no_such_function", "undefined symbol: kv_no_such_function"},
  };
  for (const Case& c : cases) {
    auto library = Library::Open(c.soname);
    std::string error;
    if (!library) {
      error = library.error().message();
    } else {
      // A null symbol marks a case where opening must fail; if that library opens after all, the
      // test stops before looking up a null name.
      ASSERT_NE(c.symbol, nullptr) << c.soname;
      auto symbol = library->Symbol(c.symbol);
      ASSERT_FALSE(symbol) << c.symbol;
      error = symbol.error().message();
    }
    // Matches a part only, as the loader puts more text around it.
    EXPECT_NE(error.find(c.want), std::string::npos) << c.soname << ": " << error;
  }
}

}  // namespace
}  // namespace kv::dynload
