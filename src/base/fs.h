// The rules for the files a user keeps: reading one whole within a bound,
// checking that one is private to its user, finding the per-user base
// folders, and a descriptor that closes itself.
#ifndef KV_BASE_FS_H_
#define KV_BASE_FS_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kv {

// An open file descriptor, closed when it goes. Move-only; -1 holds none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release();
  // Closes the descriptor held, if any.
  void reset();

 private:
  int fd_ = -1;
};

// What a read holds: plain bytes, or a secret whose every copy is wiped.
enum class Held { kPlain, kSecret };

// The error of a read that finds more than its bound allows. Callers tell
// it apart with Is and say it their own way.
extern const Error ErrTooLarge;

// Reads the open descriptor from where it stands to its end, keeping at
// most max_bytes: a regular file whose size is beyond the bound, or a
// stream that goes beyond it, fails with ErrTooLarge. A failed read fails
// with ErrnoText(what), e.g. "read PATH: reason". A regular file's bytes
// come with capacity for one more byte. With Held::kSecret, every buffer
// that held bytes on the way is wiped; the result is the caller's to wipe.
[[nodiscard]] Result<std::string> ReadBounded(int fd, std::size_t max_bytes, std::string_view what,
                                              Held held = Held::kPlain);

// Opens the file at path and reads it as above, with what = "read PATH".
// Fails with "open PATH: reason" when it cannot be opened (a path holding
// a NUL byte: "Invalid argument").
[[nodiscard]] Result<std::string> ReadBounded(const std::string& path, std::size_t max_bytes,
                                              Held held = Held::kPlain);

// Writes all of the bytes to the descriptor, going on after a partial
// write. Fails with ErrnoText(what), e.g. "write PATH: reason" ("No space
// left on device" when the descriptor takes no more).
[[nodiscard]] Result<void> WriteAll(int fd, std::string_view bytes, std::string_view what);

// Whether a file of this mode and owner may hold the user's secrets: it
// must be the effective user's, and neither readable nor writable by its
// group or others. Fails with "not owned by you (owner UID)", "readable
// by others (mode 0644); run chmod 600 PATH" or "writable by others (mode
// 0620); run chmod 600 PATH".
[[nodiscard]] Result<void> CheckPrivate(mode_t mode, uid_t owner, const std::string& path);

// What a private file or folder must keep from others.
enum class Keep {
  kSecret,     // its bytes and its changes: CheckPrivate above
  kUnchanged,  // its changes only: it may hold nothing secret, but is trusted
};

// As CheckPrivate, or for kUnchanged: owned by the effective user or root,
// and neither group- nor other-writable. Fails with "not owned by you or
// root (owner UID); remove it or make it yours" or "writable by others
// (mode 0664); run chmod go-w PATH".
[[nodiscard]] Result<void> CheckPrivate(mode_t mode, uid_t owner, const std::string& path, Keep keep);

// The per-user base folders.
enum class XdgKind {
  kConfig,  // XDG_CONFIG_HOME, else HOME/.config
  kState,   // XDG_STATE_HOME, else HOME/.local/state
};

// The error of XdgDir when the user has no home folder.
extern const Error ErrNoHome;

// The user's base folder of that kind, without a trailing slash (the root
// is "/"): its variable when that holds an absolute path, else the default
// under HOME when HOME is absolute, else under the home folder the
// password database gives the user. Relative or empty values are ignored.
// Fails with ErrNoHome when none of them gives a folder.
[[nodiscard]] Result<std::string> XdgDir(XdgKind kind);

// name under dir, joined with one slash: JoinPath("/", "a") is "/a".
std::string JoinPath(std::string_view dir, std::string_view name);

}  // namespace kv

#endif  // KV_BASE_FS_H_
