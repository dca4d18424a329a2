#include "kvctl/terminal_prompter.h"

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

void TerminalPrompter::Show(std::string_view text) { (void)WriteAll(Out(), text); }

Result<std::string> TerminalPrompter::ReadLine(std::string_view prompt) {
  Show(prompt);
  return kvctl::ReadLine(terminal_.in);
}

Result<std::string> TerminalPrompter::ReadSecret(std::string_view prompt) {
  return ReadPassword(terminal_.in, Out(), prompt);
}

}  // namespace kv::kvctl
