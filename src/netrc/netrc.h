// The netrc file: user names and passwords by machine name, in the format
// of ftp(1).
//
// Tokens are separated by spaces, tabs and line ends:
//   machine NAME     begins the entry for NAME
//   default          begins the entry for any other machine
//   login VALUE, password VALUE, account VALUE   inside an entry, once each
//   macdef NAME      a macro: its lines follow, up to an empty line
//   # ...            a comment, to the end of the line, where a keyword may
//                    stand: after "password" (or any keyword wanting a
//                    value) "#abc" is the value
// The reader is strict: "default" appears at most once, after every
// "machine" entry; "login", "password" and "account" appear only inside an
// entry and once per entry; any other word fails. Failures read
// "line N: what", with the line the offending token is on. No failure
// quotes a password or account value, nor the token right after one, which
// may be the rest of a value holding a space.
//
// Passwords and account values are secrets: they are kept in buffers of
// their own (never inside the text object, whence a move would copy them)
// and wiped when the Netrc goes; the text of a file read is wiped too.
#ifndef KV_NETRC_NETRC_H_
#define KV_NETRC_NETRC_H_

#include <sys/types.h>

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

// What fstat said of the file ParseFile read (a symbolic link's target).
struct FileStatus {
  bool known = false;  // false for a Netrc made by Parse
  mode_t mode = 0;
  uid_t owner = 0;
};

class Netrc {
 public:
  Netrc() = default;
  Netrc(Netrc&&) = default;
  Netrc& operator=(Netrc&&) = default;
  // Passwords, account values and macros are wiped.
  ~Netrc();

  // The entries in file order; the default entry, if any, is the last.
  std::vector<Machine> machines;
  std::vector<Macro> macros;
  FileStatus file;

  // The first machine entry whose name equals name byte for byte, else the
  // default entry, else none. No machine entry has an empty name, so the
  // empty name finds the default entry only.
  const Machine* Find(std::string_view name) const;
  Machine* Find(std::string_view name);
};

// Parses the text of a netrc file.
[[nodiscard]] Result<Netrc> Parse(std::string_view text);

// Reads and parses the file at path (a regular file, a pipe, a device),
// noting its mode and owner from the open descriptor. Errors of the file
// read "open PATH: reason" or "read PATH: reason".
[[nodiscard]] Result<Netrc> ParseFile(const std::string& path);

// The entry Find gives for name, from a Netrc that ParseFile read from
// path. When that entry holds a password, the file must be the user's
// (owned by the effective user) and neither readable nor writable by group
// or others, as ftp(1) requires; else fails with "not owned by you (owner
// UID)", "readable by others (mode 0644); run chmod 600 PATH" or "writable
// by others (mode 0620); run chmod 600 PATH". Entries without a password,
// and a Netrc made by Parse, are not checked.
[[nodiscard]] Result<Machine*> FindPrivate(Netrc& netrc, std::string_view name, const std::string& path);

}  // namespace kv::netrc

#endif  // KV_NETRC_NETRC_H_
