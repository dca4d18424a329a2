#include "base/process.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(RunCommand, ReportsHowTheCommandEnded) {
  struct {
    std::vector<std::string> command;
    std::string want;  // empty: success
  } cases[] = {
      {{"/bin/true"}, ""},
      {{"/bin/false"}, "exit status 1"},
      {{"/bin/sh", "-c", "exit 3"}, "exit status 3"},
      {{"/bin/sh", "-c", "kill -TERM $$"}, "signal: Terminated"},
      {{"/nonexistent/killall", "-HUP"}, "fork/exec /nonexistent/killall: No such file or directory"},
      {{"true"}, "fork/exec true: No such file or directory"},  // no search of PATH
      {{}, "fork/exec: no command"},
      // Arguments reach the program as they are, with no shell between.
      {{"/bin/sh", "-c", "test \"$1\" = 'a b;$(c)'", "sh", "a b;$(c)"}, ""},
      // The command's output does not reach ours.
      {{"/bin/sh", "-c", "echo noise; echo noise >&2; read x || exit 0"}, ""},
  };
  for (const auto& c : cases) {
    auto got = RunCommand(c.command);
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << ::testing::PrintToString(c.command) << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value()) << ::testing::PrintToString(c.command);
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

}  // namespace
}  // namespace kv
