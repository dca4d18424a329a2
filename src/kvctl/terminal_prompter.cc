#include "kvctl/terminal_prompter.h"

#include "base/visible_text.h"
#include "kvctl/terminal.h"

namespace kv::kvctl {

TerminalPrompter::~TerminalPrompter() {
  if (owns_out_) ::close(out_);
}

int TerminalPrompter::Out() {
  if (out_ >= 0) return out_;
  if (terminal_.out != kControllingTerminal) return out_ = terminal_.out;
  out_ = OpenControllingTerminal();
  owns_out_ = out_ >= 0;
  if (out_ < 0) out_ = STDERR_FILENO;
  return out_;
}

// Whatever the caller made of it, no control reaches the terminal raw; a
// text already made visible comes through unchanged.
void TerminalPrompter::Show(std::string_view text) {
  Introduce();
  (void)WriteAll(Out(), VisibleText(text));
}

void TerminalPrompter::Introduce() {
  if (introduced_ || asker_.empty()) return;
  introduced_ = true;
  (void)WriteAll(Out(), VisibleText(asker_ + " asks:\n"));
}

Result<std::string> TerminalPrompter::ReadLine(std::string_view prompt) {
  Introduce();
  Show(prompt);
  return kvctl::ReadLine(terminal_.in);
}

Result<std::string> TerminalPrompter::ReadSecret(std::string_view prompt) {
  Introduce();
  return ReadPassword(terminal_.in, Out(), VisibleText(prompt));
}

}  // namespace kv::kvctl
