#include "base/logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace kv::log {
namespace {

// The body is a plain function pointer, so the lambdas passed in cannot capture anything.
std::string Capture(void (*body)()) {
  std::FILE* f = std::tmpfile();
  SetOutput(f);
  body();
  // Must come before fclose, or the logger would keep a closed stream.
  SetOutput(stderr);
  std::rewind(f);
  std::string out;
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

TEST(Logger, PrefixIsLocalDateAndTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(Prefix(1709285400), "2024/03/01 09:30:00 ");
}

TEST(Logger, JoinsPartsWithSingleSpacesAndEndsTheLine) {
  std::string out = Capture([] {
    Print("connecting to:", "host:7000");
    Print("count", 3);
    Line("already ends\n");
    Line("response error: \x1b[31mred\x1b[0m\r");
  });
  // The time of writing varies, so prefixes are cut out before comparing.
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::string stripped = std::regex_replace(out, line, "");
  EXPECT_EQ(stripped, "connecting to: host:7000\ncount 3\nalready ends\n"
                      "response error: \\x1b[31mred\\x1b[0m\\x0d\n");
}

// Whatever a message holds, it is one line: a line feed or tab within it,
// C1 controls, separators and bidirectional formatting characters show as
// escapes; one final line break stands for the line's own.
TEST(Logger, EveryMessageIsOneLine) {
  std::string out = Capture([] {
    Print("response error:", "bad\nconnecting to: elsewhere");
    Line("tab\there\n\n");
    Line("\xc2\x9b" "31m\xe2\x80\xae\xe2\x81\xa6\xe2\x80\xa8");
  });
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  EXPECT_EQ(std::regex_replace(out, line, ""),
            "response error: bad\\x0aconnecting to: elsewhere\n"
            "tab\\x09here\\x0a\n"
            "\\u009b31m\\u202e\\u2066\\u2028\n");
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
}

TEST(Logger, DiscardWritesNothing) {
  std::string out = Capture([] {
    Discard();
    Print("stopping message");
  });
  EXPECT_EQ(out, "");
}

// A part that counts how often it is formatted.
struct Counted {
  int* formatted;
};
std::ostream& operator<<(std::ostream& o, const Counted& c) {
  ++*c.formatted;
  return o << "counted";
}

TEST(Logger, DiscardedLinesAreNotFormatted) {
  // Static, so that the captureless lambda can name it.
  static int formatted;
  formatted = 0;
  std::string out = Capture([] {
    Discard();
    EXPECT_FALSE(Enabled());
    Print("part", Counted{&formatted});
    SetOutput(stderr);
    EXPECT_TRUE(Enabled());
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(formatted, 0);
}

}  // namespace
}  // namespace kv::log
