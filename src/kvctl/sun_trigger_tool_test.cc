#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kvctl/reserved.h"

namespace kv::kvctl {
namespace {

// Everything written to a temporary stream so far.
std::string Contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  return s;
}

struct Streams {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();

  explicit Streams(const std::string& input) {
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);
  }
  ~Streams() {
    for (std::FILE* f : {in, out, err}) std::fclose(f);
  }
  int Run() { return RunSunTrigger(in, out, err); }
};

TEST(SunTriggerTool, WritesTheAnswerAndALineBreak) {
  Streams s(R"({"at":"sunset","lat":52.52,"long":13.405,"time":"2024-06-01T12:00:00+02:00"})");
  EXPECT_EQ(s.Run(), 0);
  const std::string out = Contents(s.out);
  EXPECT_EQ(out.size(), std::string("\"2024-06-01T21:00:00+02:00\"\n").size()) << out;
  EXPECT_TRUE(out.starts_with("\"2024-06-01T21:")) << out;
  EXPECT_TRUE(out.ends_with("+02:00\"\n")) << out;
  EXPECT_EQ(Contents(s.err), "");
}

TEST(SunTriggerTool, ComputationErrorsExitTwoWithoutALineBreak) {
  struct Case {
    std::string input, message;
  } cases[] = {
      {R"({"at":"Dusk"})", "[At] unknown string value:Dusk"},
      {R"({"at":"astronomical dusk","lat":60,"time":"2024-06-15T12:00:00Z"})",
       "sun never reaches 18 degrees below the horizon, at this location"},
      {R"({"at":"sunrise","offset":-40000000,"time":"2024-06-15T12:00:00Z"})", "beyond range"},
  };
  for (const auto& c : cases) {
    Streams s(c.input);
    EXPECT_EQ(s.Run(), 2) << c.input;
    EXPECT_EQ(Contents(s.err), c.message);
    EXPECT_EQ(Contents(s.out), "");
  }
  // Malformed JSON: some text, still without a line break.
  Streams s("{\"at\":");
  EXPECT_EQ(s.Run(), 2);
  const std::string err = Contents(s.err);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(err.find('\n'), std::string::npos);
}

TEST(SunTriggerTool, AnErrorTextKeepsEveryByte) {
  Streams s(R"({"at":"a\u0000b"})");
  EXPECT_EQ(s.Run(), 2);
  EXPECT_EQ(Contents(s.err), std::string("[At] unknown string value:a\0b", 29));
}

TEST(SunTriggerTool, UnreadableInputExitsOne) {
  // Reading a directory fails (EISDIR).
  std::FILE* in = std::fopen("/", "r");
  ASSERT_NE(in, nullptr);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(RunSunTrigger(in, out, err), 1);
  const std::string message = Contents(err);
  EXPECT_TRUE(message.starts_with("read standard input: ")) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos);
  EXPECT_EQ(Contents(out), "");
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
}

}  // namespace
}  // namespace kv::kvctl
