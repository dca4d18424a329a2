// Reading answers to prompts from the user: a line of standard input, or a
// line typed at the terminal with echo off.
#ifndef KV_NET_KV_TERMINAL_H_
#define KV_NET_KV_TERMINAL_H_

#include <cstddef>
#include <string>

#include "base/error.h"

namespace kv::net {

// The longest answer read; a longer line fails.
inline constexpr std::size_t kMaxAnswerLength = 4096;

// Reads one line from fd, byte by byte so that nothing past the line is
// consumed. One trailing line feed is removed, with a carriage return just
// before it. Fails with "EOF" when the input ends before any byte was read,
// and with the read's error.
[[nodiscard]] Result<std::string> ReadLine(int fd);

// Reads one line from the terminal on fd with echo turned off, and turns it
// back on. Fails when fd is not a terminal. The terminal's settings are
// restored whatever happens: on success, on failure, and when SIGINT,
// SIGTERM, SIGHUP or SIGQUIT arrives while the read waits (the settings are
// restored, then the signal takes the action it had before). The line's
// buffer is allocated once, so that no stray copy of it is left behind;
// wipe the result with Wipe once it has been used.
[[nodiscard]] Result<std::string> ReadPassword(int fd);

// Overwrites the text's bytes and empties it.
void Wipe(std::string& secret);

}  // namespace kv::net

#endif  // KV_NET_KV_TERMINAL_H_
