// The prompter of a run: the daemon's texts and prompts go to the
// controlling terminal (or standard error, never standard output, which
// holds the results), and answers are read from standard input.
#ifndef KV_KVCTL_TERMINAL_PROMPTER_H_
#define KV_KVCTL_TERMINAL_PROMPTER_H_

#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "auth/prompter.h"
#include "base/error.h"

namespace kv::kvctl {

// The prompt output that stands for the controlling terminal ("/dev/tty")
// when the process has one, else standard error.
inline constexpr int kControllingTerminal = -1;

// Where prompts are written and answers read.
struct Terminal {
  int in = STDIN_FILENO;           // answers are read from it; no-echo ones need a terminal there
  int out = kControllingTerminal;  // prompts, information and error items, or kControllingTerminal
};

// Threads: as auth::Prompter. The terminal's descriptors are borrowed and
// must outlive the prompter; the controlling terminal is opened at the
// first text shown and closed with the prompter.
class TerminalPrompter final : public auth::Prompter {
 public:
  // With `asker` (the daemon, as "kvd at /var/tmp/kelvane/kvd"), the first
  // text or prompt shown is preceded by the line "ASKER asks:", so that the
  // user knows whose prompts follow.
  explicit TerminalPrompter(Terminal terminal = {}, std::string asker = "")
      : terminal_(terminal), asker_(std::move(asker)) {}
  ~TerminalPrompter() override;
  TerminalPrompter(const TerminalPrompter&) = delete;
  TerminalPrompter& operator=(const TerminalPrompter&) = delete;

  // Every text and prompt is written as VisibleText makes it: tab and line
  // breaks stay, every control and invisible format character shows as an
  // escape.
  void Show(std::string_view text) override;
  // A line of terminal.in (terminal.h: ReadLine).
  [[nodiscard]] Result<std::string> ReadLine(std::string_view prompt) override;
  // A line typed at the terminal on terminal.in with echo off, which goes
  // off before the prompt shows (terminal.h: ReadPassword).
  [[nodiscard]] Result<std::string> ReadSecret(std::string_view prompt) override;

 private:
  // The prompt output, opened at first use.
  int Out();
  // Before the first text or prompt: names the asker, once.
  void Introduce();

  const Terminal terminal_;
  const std::string asker_;
  bool introduced_ = false;
  int out_ = -1;           // the prompt output once known
  bool owns_out_ = false;  // whether out_ was opened here
};

}  // namespace kv::kvctl

#endif  // KV_KVCTL_TERMINAL_PROMPTER_H_
