// The netrc file: user names and passwords by machine name, in the format
// of ftp(1).
//
// Tokens are separated by spaces, tabs and line ends:
//   machine NAME     begins the entry for NAME
//   default          begins the entry for any other machine
//   login VALUE, password VALUE, account VALUE   inside an entry, once each
//   macdef NAME      a macro: its lines follow, up to an empty line
//   # ...            a comment, to the end of the line
// The reader is strict: "default" appears at most once, after every
// "machine" entry; "login", "password" and "account" appear only inside an
// entry and once per entry; any other word fails. Failures read
// "line N: what", with the line the offending token is on.
#ifndef KV_NETRC_NETRC_H_
#define KV_NETRC_NETRC_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kv::netrc {

// The largest netrc file read, and the longest token in it.
inline constexpr std::size_t kMaxFileSize = 1 << 20;
inline constexpr std::size_t kMaxTokenLength = 4096;

struct Machine {
  std::string name;  // empty for the default entry
  bool is_default = false;
  std::string login;
  std::string password;
  std::string account;
};

struct Macro {
  std::string name;
  std::string text;  // the lines, each with its line end
};

class Netrc {
 public:
  Netrc() = default;
  Netrc(Netrc&&) = default;
  Netrc& operator=(Netrc&&) = default;
  // Passwords and account values are wiped.
  ~Netrc();

  // The entries in file order; the default entry, if any, is the last.
  std::vector<Machine> machines;
  std::vector<Macro> macros;

  // The first machine entry whose name equals name byte for byte, else the
  // default entry, else none. No machine entry has an empty name, so the
  // empty name finds the default entry only.
  const Machine* Find(std::string_view name) const;
};

// Parses the text of a netrc file.
[[nodiscard]] Result<Netrc> Parse(std::string_view text);

// Reads and parses the file at path. Errors of the file read "open PATH:
// reason" or "read PATH: reason".
[[nodiscard]] Result<Netrc> ParseFile(const std::string& path);

}  // namespace kv::netrc

#endif  // KV_NETRC_NETRC_H_
