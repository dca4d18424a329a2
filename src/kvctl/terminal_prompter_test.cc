#include "kvctl/terminal_prompter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kvctl/terminal.h"

namespace kv::kvctl {
namespace {

// A terminal whose output goes to a temporary file and whose input is a
// pipe holding the text given.
struct FakeTerminal {
  std::FILE* out = std::tmpfile();
  int pipe_fds[2] = {-1, -1};

  explicit FakeTerminal(const std::string& input) {
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    if (!input.empty() && ::write(pipe_fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
      throw std::runtime_error("write");
    }
    ::close(pipe_fds[1]);
  }
  ~FakeTerminal() {
    std::fclose(out);
    ::close(pipe_fds[0]);
  }
  Terminal terminal() const { return Terminal{pipe_fds[0], ::fileno(out)}; }
  std::string Output() const {
    std::fflush(out);
    std::rewind(out);
    std::string s;
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, out)) s.append(buf, n);
    return s;
  }
};

TEST(ReadLineTest, OneLineAtATimeWithoutItsEnd) {
  const struct {
    const char* name;
    std::string input;
    std::vector<std::string> lines;  // then EOF
  } cases[] = {
      {"empty", "", {}},
      {"line feed", "bob\nsecond\n", {"bob", "second"}},
      {"carriage return and line feed", "bob\r\n", {"bob"}},
      {"last line without its end", "bob\nlast", {"bob", "last"}},
      {"empty line", "\n", {""}},
  };
  for (const auto& c : cases) {
    FakeTerminal term(c.input);
    for (const std::string& want : c.lines) {
      auto line = ReadLine(term.pipe_fds[0]);
      ASSERT_TRUE(line) << c.name << ": " << line.error().message();
      EXPECT_EQ(*line, want) << c.name;
    }
    auto end = ReadLine(term.pipe_fds[0]);
    ASSERT_FALSE(end) << c.name;
    EXPECT_EQ(end.error().message(), "EOF") << c.name;
  }
}

TEST(TerminalPrompterTest, ShowsPromptsAndReadsAnswers) {
  FakeTerminal term("bob\r\nsecret\n");
  TerminalPrompter prompter(term.terminal());
  prompter.Show("Welcome\n");
  auto login = prompter.ReadLine("login: ");
  ASSERT_TRUE(login) << login.error().message();
  EXPECT_EQ(*login, "bob");
  // Echo cannot go off on a pipe: the prompt shows, the read fails.
  auto secret = prompter.ReadSecret("Password: ");
  EXPECT_FALSE(secret);
  EXPECT_EQ(term.Output(), "Welcome\nlogin: Password: ");
}

// Whoever calls it, nothing invisible reaches the terminal raw: controls,
// separators and bidirectional formatting characters show as escapes, in
// texts and prompts alike; line breaks and tabs stay.
TEST(TerminalPrompterTest, WritesEveryTextVisible) {
  FakeTerminal term("bob\n");
  TerminalPrompter prompter(term.terminal());
  prompter.Show("Line one\n\tline two \x1b[2J\xc2\x9b\n");
  auto login = prompter.ReadLine("log\xe2\x80\xaein\xe2\x81\xa7: ");
  ASSERT_TRUE(login) << login.error().message();
  EXPECT_FALSE(prompter.ReadSecret("Pass\xe2\x80\xa8word\xe2\x80\x8f: "));
  EXPECT_EQ(term.Output(), "Line one\n\tline two \\x1b[2J\\u009b\nlog\\u202ein\\u2067: Pass\\u2028word\\u200f: ");
}

// The first text of an exchange is preceded by who asks, once, with its
// controls escaped as every text is; without an asker nothing is added.
TEST(TerminalPrompterTest, NamesTheDaemonBeforeItsFirstText) {
  FakeTerminal term("bob\n");
  TerminalPrompter prompter(term.terminal(), "kvd at /tmp/\x1b[2Jkvd");
  prompter.Show("Welcome\n");
  auto line = prompter.ReadLine("login: ");
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(*line, "bob");
  EXPECT_EQ(term.Output(), "kvd at /tmp/\\x1b[2Jkvd asks:\nWelcome\nlogin: ");

  FakeTerminal plain("bob\n");
  TerminalPrompter unnamed(plain.terminal());
  ASSERT_TRUE(unnamed.ReadLine("login: "));
  EXPECT_EQ(plain.Output(), "login: ");
}

}  // namespace
}  // namespace kv::kvctl
