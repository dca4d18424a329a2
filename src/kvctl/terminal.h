// Putting prompts to the user and reading the answers: a prompt goes to the
// controlling terminal (or standard error), an answer is a line of standard
// input, or a line typed at the terminal with echo off.
#ifndef KV_KVCTL_TERMINAL_H_
#define KV_KVCTL_TERMINAL_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kv::kvctl {

// The longest answer read; a longer line fails.
inline constexpr std::size_t kMaxAnswerLength = 4096;

// Opens the process's controlling terminal ("/dev/tty") for prompts, with
// O_CLOEXEC and O_NOCTTY; -1 when the process has none. The caller closes
// it.
[[nodiscard]] int OpenControllingTerminal();

// Writes all of text to fd, again after an interruption. False when a write
// fails.
bool WriteAll(int fd, std::string_view text);

// Reads one line from fd, byte by byte so that nothing past the line is
// consumed. One trailing line feed is removed, with a carriage return just
// before it. Fails with "EOF" when the input ends before any byte was read,
// and with the read's error.
[[nodiscard]] Result<std::string> ReadLine(int fd);

// Puts the prompt to the user and reads one line from the terminal on fd
// with echo off, then turns echo back on. Echo goes off before the prompt
// is written to out, without discarding what was typed ahead, so that an
// answer typed as soon as the prompt shows is neither echoed nor lost. Fails
// when fd is not a terminal (the prompt is written all the same).
//
// The terminal's settings are restored whatever happens: on success, on
// failure, and when a signal arrives while the read waits:
//  - a signal that stops the process (SIGTSTP: Ctrl-Z; SIGTTIN, SIGTTOU)
//    restores the terminal, then stops it; once continued (SIGCONT), echo
//    goes off again and the prompt is written again (unless the process
//    has a SIGCONT handler of its own, which is left alone); a stop signal
//    the process has a handler of its own for is left alone too: it does
//    not stop the process, and echo stays off;
//  - a signal whose default action ends the process restores the
//    terminal, then takes the action it had before (for a default action,
//    the process ends as it would have without the prompt);
//  - an ignored signal stays ignored.
// One such read runs at a time in a process. The line's buffer is
// allocated once, so that no stray copy of it is left behind; wipe the
// result with Wipe (base/secret.h) once it has been used.
[[nodiscard]] Result<std::string> ReadPassword(int fd, int out, std::string_view prompt);

}  // namespace kv::kvctl

#endif  // KV_KVCTL_TERMINAL_H_
