#include "dynload/dynload.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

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
      ASSERT_NE(c.symbol, nullptr) << c.soname;
      auto symbol = library->Symbol(c.symbol);
      ASSERT_FALSE(symbol) << c.symbol;
      error = symbol.error().message();
    }
    EXPECT_NE(error.find(c.want), std::string::npos) << c.soname << ": " << error;
  }
}

// A table over libm, declared as the library tables are.
#define KV_TEST_MATH_FUNCTIONS(X) \
  X(0, cos)                       \
  X(1, floor)

struct Math {
  KV_TEST_MATH_FUNCTIONS(KV_DYNLOAD_FIELD)

  static constexpr std::string_view kLibrary = "libm";
  static constexpr std::array<const char*, 2> kSonames = {"libm.so.6", "libm.so.6"};
  [[nodiscard]] static Result<void> Bind(std::span<const Library> libraries, Math* table) {
    return FirstFailure({KV_TEST_MATH_FUNCTIONS(KV_DYNLOAD_BIND)});
  }
};

TEST(LazyLibraryTest, BindsEveryFunctionOnceLoaded) {
  using Lazy = LazyLibrary<Math>;
  EXPECT_EQ(Lazy::Loaded(), nullptr) << "nothing before the first Load";
  ASSERT_TRUE(Lazy::Load("rounding")) << Lazy::Load("rounding").error().message();
  const Math* math = Lazy::Loaded();
  ASSERT_NE(math, nullptr);
  EXPECT_EQ(Lazy::Loaded(), math) << "the same table every time";
  EXPECT_EQ(math->cos(0.0), 1.0);
  EXPECT_EQ(math->floor(2.5), 2.0);
}

TEST(LazyLibraryTest, FailuresNameWhatNeededTheLibrary) {
  struct Case {
    std::array<const char*, 2> sonames;
    const char* want;  // part of the error after the prefix
  } cases[] = {
      {{"libkv-absent.so.0", "libm.so.6"}, "libkv-absent.so.0: cannot open shared object file"},
      {{"libm.so.6", "libkv-absent.so.1"}, "libkv-absent.so.1: cannot open shared object file"},
      // The first function missing is named: floor comes from the second.
      {{"libm.so.6", "libdl.so.2"}, "undefined symbol: floor"},
  };
  for (const Case& c : cases) {
    auto loaded = LazyLibrary<Math>::TryLoad(c.sonames, "rounding");
    ASSERT_FALSE(loaded) << c.want;
    const std::string& message = loaded.error().message();
    EXPECT_TRUE(message.starts_with("rounding requires libm: ")) << message;
    EXPECT_NE(message.find(c.want), std::string::npos) << message;
  }
  EXPECT_TRUE(FirstFailure({}));
  const Error first("first");
  auto failed = FirstFailure({Result<void>(), Fail(first), Fail("second")});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "first");
}

}  // namespace
}  // namespace kv::dynload
