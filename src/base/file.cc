#include "base/file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "base/ascii.h"
#include "base/errno_text.h"
#include "base/fs.h"

namespace kv {
namespace {

// The path a chain of symbolic links ends at (the path itself when it is no
// link); empty when the chain goes through a descriptor's link (/dev/stdout,
// /proc/self/fd/1), which names an open file rather than a place.
[[nodiscard]] Result<std::string> FinalTarget(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    if (at.starts_with("/proc/") || at.starts_with("/dev/fd/")) return std::string();
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), buf, sizeof buf);
    if (n < 0) return Fail(ErrnoText("open " + path));
    if (static_cast<std::size_t>(n) == sizeof buf) return Fail(ErrnoText("open " + path, ENAMETOOLONG));
    const std::string target(buf, static_cast<std::size_t>(n));
    at = target.starts_with('/') ? target : DirectoryOf(at) + "/" + target;
  }
  return Fail(ErrnoText("open " + path, ELOOP));
}

// Whether a symbolic link whose owner is `link_owner`, in the folder
// `folder`, may be followed by this process: as a kernel that protects
// links does it, always, whatever that kernel's setting. In a sticky folder
// that others may write (/tmp), only a link of this user or of the
// folder's owner is followed; anyone could have put any other there.
[[nodiscard]] Result<void> CheckFollowable(const std::string& path, const std::string& link, uid_t link_owner,
                                           const std::string& folder) {
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0) return Fail(ErrnoText("open " + path));
  const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
  if (!shared || link_owner == ::geteuid() || link_owner == dir.st_uid) return {};
  return Fail("open " + path + ": symbolic link " + link + " not followed: it belongs to user " +
              std::to_string(link_owner) + " in a sticky folder others may write, where only a link of this user (" +
              std::to_string(::geteuid()) + ") or of the folder's owner (" + std::to_string(dir.st_uid) +
              ") is followed");
}

// Checks every symbolic link that opening the path would follow, in its
// folders and at its end, with CheckFollowable, as far as the path exists.
// Links through a descriptor (/proc/self/fd/1) end the walk.
[[nodiscard]] Result<void> CheckLinksToFollow(const std::string& path) {
  std::string rest = path;
  std::string done;  // the part resolved, free of links; "" for the root
  if (!path.starts_with('/')) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return Fail(ErrnoText("open " + path));
    done = cwd;
    if (done == "/") done.clear();
  }
  int hops = 0;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string name = rest.substr(0, slash);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      done = done.substr(0, done.empty() ? 0 : done.find_last_of('/'));
      continue;
    }
    const std::string at = done + "/" + name;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return {};  // opening it finds nothing further to follow
    if (!S_ISLNK(st.st_mode)) {
      done = at;
      continue;
    }
    if (at.starts_with("/proc/") || at.starts_with("/dev/fd/")) return {};
    if (auto followable = CheckFollowable(path, at, st.st_uid, done.empty() ? "/" : done); !followable) {
      return followable;
    }
    if (++hops > 40) return Fail(ErrnoText("open " + path, ELOOP));
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), buf, sizeof buf);
    if (n < 0) return Fail(ErrnoText("open " + path));
    if (static_cast<std::size_t>(n) == sizeof buf) return Fail(ErrnoText("open " + path, ENAMETOOLONG));
    const std::string target(buf, static_cast<std::size_t>(n));
    if (target.starts_with('/')) done.clear();
    rest = rest.empty() ? target : target + "/" + rest;
  }
  return {};
}

// Creates a new file with the permissions given (less the umask), open for
// writing, beside `target` under a name made from 64 random bits; *name
// gets its path.
[[nodiscard]] Result<int> CreateBeside(const std::string& target, const std::string& path, mode_t mode,
                                       std::string* name, int* error_number) {
  const std::size_t slash = target.find_last_of('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.size() > 200) base.resize(200);  // room for the suffix within a name's limit
  const std::string prefix = DirectoryOf(target) + "/." + base + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint8_t random[8];
    if (::getentropy(random, sizeof random) != 0) return Fail(ErrnoText("open " + path));
    std::string suffix;
    for (std::uint8_t b : random) ascii::AppendHex(&suffix, b);
    *name = prefix + suffix + ".tmp";
    const int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
    if (fd >= 0) return fd;
    *error_number = errno;
    if (errno != EEXIST) return Fail(ErrnoText("open " + path));
  }
  return Fail(ErrnoText("open " + path, EEXIST));
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) { return ReadBounded(path, SIZE_MAX); }

Result<std::string> ReadStream(std::FILE* in, std::string_view name) {
  std::string out;
  char buf[65536];
  errno = 0;
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, in);
    out.append(buf, n);
    if (n < sizeof buf) break;
  }
  if (std::ferror(in)) {
    const int err = errno;
    return Fail(ErrnoText("read " + std::string(name), err != 0 ? err : EIO));
  }
  return out;
}

Result<void> WriteFileInPieces(const std::string& path, mode_t mode,
                               const std::function<Result<void>(const FileSink&)>& write) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(ErrnoText("open " + path));
  auto written = write([fd, &path](std::string_view piece) { return WriteAll(fd, piece, "write " + path); });
  if (!written) {
    ::close(fd);
    return written;
  }
  if (::close(fd) != 0) return Fail(ErrnoText("close " + path));
  return {};
}

Result<void> ReplaceFileInPieces(const std::string& path, mode_t mode,
                                 const std::function<Result<void>(const FileSink&)>& write) {
  const auto in_place = [&] { return WriteFileInPieces(path, mode, write); };
  if (path.find('\0') != std::string::npos) return in_place();
  if (auto followable = CheckLinksToFollow(path); !followable) return followable;
  struct stat old {};
  bool exists = true;
  if (::stat(path.c_str(), &old) != 0) {
    if (errno != ENOENT) return in_place();  // opening it says why
    exists = false;  // no file, or a link to none
  } else if (!S_ISREG(old.st_mode) || old.st_nlink > 1) {
    return in_place();
  }
  auto target = FinalTarget(path);
  if (!target) return Fail(target.error());
  if (target->empty()) return in_place();
  if (exists) {
    // The name the chain ends at must still be the file found.
    struct stat at {};
    if (::lstat(target->c_str(), &at) != 0 || at.st_dev != old.st_dev || at.st_ino != old.st_ino) return in_place();
  }

  std::string temp;
  int create_errno = 0;
  // A new file is made with its permissions at once; one that replaces
  // another is private until it has the old one's owner, then its mode.
  auto created = CreateBeside(*target, path, exists ? 0600 : mode, &temp, &create_errno);
  if (!created) {
    // A file the user may write in a folder the user may not: it takes the
    // new content in place, as it always did.
    if (exists && (create_errno == EACCES || create_errno == EPERM)) return in_place();
    return Fail(created.error());
  }
  const int fd = *created;
  const auto discard = [&] {
    ::close(fd);
    ::unlink(temp.c_str());
  };
  const auto fail = [&](const char* what) {
    const int err = errno;
    discard();
    return Fail(ErrnoText(what + path, err));
  };
  if (exists) {
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) return fail("open ");
    if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Not ours to give: the old file takes the new content instead.
      discard();
      return in_place();
    }
  }
  if (exists && ::fchmod(fd, old.st_mode & 07777) != 0) return fail("chmod ");
  // What is written goes to the disk while the rest is made (Linux), so
  // that the sync at the end has little left to wait for.
  std::uint64_t written_bytes = 0, started = 0;
  const auto put = [&](std::string_view piece) -> Result<void> {
    if (auto r = WriteAll(fd, piece, "write " + path); !r) return r;
    written_bytes += piece.size();
#ifdef SYNC_FILE_RANGE_WRITE
    if (written_bytes - started >= (std::uint64_t{8} << 20)) {
      ::sync_file_range(fd, static_cast<off_t>(started), static_cast<off_t>(written_bytes - started),
                        SYNC_FILE_RANGE_WRITE);
      started = written_bytes;
    }
#endif
    return {};
  };
  if (auto written = write(put); !written) {
    discard();
    return written;
  }
  if (::fsync(fd) != 0) return fail("sync ");
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Fail(ErrnoText("close " + path, err));
  }
  if (::rename(temp.c_str(), target->c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Fail(ErrnoText("rename " + path, err));
  }
  return {};
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  std::string dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir.empty() ? "/" : dir;
}

Result<void> MakeDirectories(const std::string& dir, mode_t mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(ErrnoText("mkdir " + dir, ENOTDIR));
  }
  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    auto parent = MakeDirectories(trimmed.substr(0, slash), mode);
    if (!parent) return parent;
  }
  if (::mkdir(trimmed.c_str(), mode) != 0) {
    const int err = errno;
    if (err == EEXIST && ::stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(ErrnoText("mkdir " + dir, err));
  }
  return {};
}

}  // namespace kv
