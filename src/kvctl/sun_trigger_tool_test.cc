/*
 * Runs RunSunTrigger on temporary streams and checks its exit status, its answer on out and its
 * error text on err, whose missing line break is part of the contract.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kvctl/reserved.h"
#include "testing/temp_stream.h"

namespace kv::kvctl {
namespace {

using kv::testing::TempStream;

// One run's three streams; the constructor fills in with the input, and Run must come before
// Content is read from the others.
struct Streams {
  TempStream in, out, err;

  explicit Streams(const std::string& input) : in(input) {}
  int Run() { return RunSunTrigger(in.get(), out.get(), err.get()); }
};

TEST(SunTriggerTool, WritesTheAnswerAndALineBreak) {
  Streams s(R"({"at":"sunset","lat":52.52,"long":13.405,"time":"2024-06-01T12:00:00+02:00"})");
  EXPECT_EQ(s.Run(), 0);
  const std::string out = s.out.Content();
  // Pins the hour, offset and length of 28 bytes but not the minute, so a small change in the sun
  // calculation passes.
  EXPECT_EQ(out.size(), std::string("\"2024-06-01T21:00:00+02:00\"\n").size()) << out;
  EXPECT_TRUE(out.starts_with("\"2024-06-01T21:")) << out;
  EXPECT_TRUE(out.ends_with("+02:00\"\n")) << out;
  EXPECT_EQ(s.err.Content(), "");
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
    // Fresh streams for each case, so no text carries over from the one before.
    Streams s(c.input);
    EXPECT_EQ(s.Run(), 2) << c.input;
    EXPECT_EQ(s.err.Content(), c.message);
    EXPECT_EQ(s.out.Content(), "");
  }
  // Malformed JSON: some text, still without a line break.
  Streams s("{\"at\":");
  EXPECT_EQ(s.Run(), 2);
  const std::string err = s.err.Content();
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(err.find('\n'), std::string::npos);
}

TEST(SunTriggerTool, AnErrorTextKeepsEveryByte) {
  Streams s(R"({"at":"a\u0000b"})");
  EXPECT_EQ(s.Run(), 2);
  // The length is given because a plain literal would stop at the NUL: 26 bytes of prefix plus
  // "a", NUL and "b" make 29.
  EXPECT_EQ(s.err.Content(), std::string("[At] unknown string value:a\0b", 29));
}

TEST(SunTriggerTool, UnreadableInputExitsOne) {
  // Reading a directory fails (EISDIR).
  std::FILE* in = std::fopen("/", "r");
  ASSERT_NE(in, nullptr);
  TempStream out, err;
  EXPECT_EQ(RunSunTrigger(in, out.get(), err.get()), 1);
  const std::string message = err.Content();
  EXPECT_TRUE(message.starts_with("read standard input: ")) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos);
  EXPECT_EQ(out.Content(), "");
  std::fclose(in);
}

}  // namespace
}  // namespace kv::kvctl
