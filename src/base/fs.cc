#include "base/fs.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/errno_text.h"
#include "base/secret.h"

namespace kv {

const Error ErrTooLarge = Error::Sentinel("larger than the bound");
const Error ErrNoHome = Error::Sentinel("no home folder (HOME is unset or not absolute, and the user has none)");

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// Asks for large pages under a large block about to be filled: far fewer
// faults as it is first written. Advice only; without it, small pages.
void HugePages(char* p, std::size_t n) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1);
#ifdef MADV_HUGEPAGE
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)begin;
  (void)end;
#endif
}

// Reads into p until n bytes are there or the file ends; the count read,
// or -1 with errno set.
ssize_t ReadUpTo(int fd, char* p, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// Appends to a buffer, as AppendWiping does for a secret.
void Append(std::string& out, std::string_view more, Held held) {
  if (held == Held::kSecret) {
    AppendWiping(out, more);
  } else {
    out.append(more);
  }
}

std::string Octal(mode_t mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// The home folder the password database gives the effective user; empty
// when it gives none.
std::string PasswordHome() {
  std::vector<char> buf(16 << 10);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

// The text without trailing slashes; the root stays "/".
std::string Trimmed(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

Result<std::string> ReadBounded(int fd, std::size_t max_bytes, std::string_view what, Held held) {
  std::string out;
  int err = 0;
  // A regular file's size is known: the bytes are read straight into one
  // block, with room for one more (a terminator a parser appends), instead
  // of one that grows and is copied as it does.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size > max_bytes) return Fail(ErrTooLarge);
    out.reserve(size + 1);
    ssize_t got = 0;
    out.resize_and_overwrite(size, [&](char* p, std::size_t n) {
      if (held == Held::kPlain) HugePages(p, n);
      got = ReadUpTo(fd, p, n);
      if (got < 0) err = errno;
      return got < 0 ? 0 : static_cast<std::size_t>(got);
    });
    if (err != 0) {
      if (held == Held::kSecret) Wipe(out);
      return Fail(ErrnoText(what, err));
    }
    // A file that shrank ends here; one that grew goes on below.
    if (static_cast<std::size_t>(got) < size) return out;
  }
  char buf[64 << 10];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) {
      err = -1;
      break;
    }
    Append(out, std::string_view(buf, static_cast<std::size_t>(n)), held);
  }
  if (held == Held::kSecret) Wipe(buf, sizeof buf);
  if (err == 0) return out;
  if (held == Held::kSecret) Wipe(out);
  if (err < 0) return Fail(ErrTooLarge);
  return Fail(ErrnoText(what, err));
}

Result<std::string> ReadBounded(const std::string& path, std::size_t max_bytes, Held held) {
  if (path.find('\0') != std::string::npos) return Fail(ErrnoText("open " + path, EINVAL));
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Fail(ErrnoText("open " + path));
  return ReadBounded(fd.get(), max_bytes, "read " + path, held);
}

Result<void> WriteAll(int fd, std::string_view bytes, std::string_view what) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(ErrnoText(what, n < 0 ? errno : ENOSPC));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> CheckPrivate(mode_t mode, uid_t owner, const std::string& path, Keep keep) {
  if (keep == Keep::kSecret) return CheckPrivate(mode, owner, path);
  if (owner != ::geteuid() && owner != 0) {
    return Fail("not owned by you or root (owner " + std::to_string(owner) + "); remove it or make it yours");
  }
  if ((mode & (S_IWGRP | S_IWOTH)) != 0) return Fail("writable by others (mode " + Octal(mode) + "); run chmod go-w " + path);
  return {};
}

Result<void> CheckPrivate(mode_t mode, uid_t owner, const std::string& path) {
  if (owner != ::geteuid()) return Fail("not owned by you (owner " + std::to_string(owner) + ")");
  if ((mode & (S_IRGRP | S_IROTH)) != 0) return Fail("readable by others (mode " + Octal(mode) + "); run chmod 600 " + path);
  if ((mode & (S_IWGRP | S_IWOTH)) != 0) return Fail("writable by others (mode " + Octal(mode) + "); run chmod 600 " + path);
  return {};
}

Result<std::string> XdgDir(XdgKind kind) {
  const char* variable = kind == XdgKind::kConfig ? "XDG_CONFIG_HOME" : "XDG_STATE_HOME";
  const char* suffix = kind == XdgKind::kConfig ? ".config" : ".local/state";
  if (const char* dir = std::getenv(variable); dir != nullptr && dir[0] == '/') return Trimmed(dir);
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
    home = h;
  } else {
    home = PasswordHome();
  }
  if (!home.starts_with('/')) return Fail(ErrNoHome);
  return JoinPath(Trimmed(std::move(home)), suffix);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace kv
