/*
 * Checks that Is compares identity while == compares text, using errors that share one message so
 * that only identity can tell them apart.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(ErrorTest, IsTellsErrorsByIdentity) {
  const Error sentinel = Error::Sentinel("short header");
  // Each Sentinel call draws a new identity, so equal text does not make this the same error.
  const Error other = Error::Sentinel("short header");
  const Error text("short header");
  struct Case {
    const char* name;
    // Held by value, so even the case for the value itself tests a copy.
    Error error;
    bool is;
  };
  const Case cases[] = {
      {"the value itself", sentinel, true},
      {"a copy", Error(sentinel), true},
      {"wrapped", Wrap("read: ", sentinel), true},
      {"wrapped twice", Wrap("a: ", Wrap("b: ", sentinel)), true},
      {"another value with the same text", other, false},
      {"the same text alone", text, false},
      {"the same text wrapped", Wrap("", text), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.Is(sentinel), c.is) << c.name;
  // An error made from text has no identity to match.
  EXPECT_FALSE(text.Is(text));
  // Texts still compare equal.
  EXPECT_EQ(other, sentinel);
  // Wrapping adds to the text but keeps the identity, so this error still matches the sentinel
  // with Is and no longer equals it with ==.
  EXPECT_EQ(Wrap("read: ", sentinel).message(), "read: short header");
}

}  // namespace
}  // namespace kv
