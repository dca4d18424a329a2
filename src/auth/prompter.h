// Prompter: where an exchange shows the daemon's texts to the user and
// reads the answers to its prompts (the tool's terminal, a test's script).
#ifndef KV_AUTH_PROMPTER_H_
#define KV_AUTH_PROMPTER_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace kv::auth {

// What a prompter's failures carry when the user can mend them: a prompt
// that needs a terminal where there is none (a secret asked for on a
// pipe), and input that ended at a prompt.
extern const kv::Error ErrNoTerminal;
extern const kv::Error ErrEndOfInput;

// Threads: used by one exchange at a time, on its thread.
class Prompter {
 public:
  virtual ~Prompter() = default;

  // Shows text as it is (the exchange has escaped it); a failure to show
  // is not reported.
  virtual void Show(std::string_view text) = 0;
  // Shows the prompt, then reads one line typed in answer, without its end.
  [[nodiscard]] virtual Result<std::string> ReadLine(std::string_view prompt) = 0;
  // The same with echo off, for a secret: the line end typed is not shown.
  // The answer's buffer is allocated once; the caller wipes it.
  [[nodiscard]] virtual Result<std::string> ReadSecret(std::string_view prompt) = 0;
};

}  // namespace kv::auth

#endif  // KV_AUTH_PROMPTER_H_
