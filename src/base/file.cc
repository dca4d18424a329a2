#include "base/file.h"

#include "base/errno_text.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kv {
namespace {

// Writes all of the bytes to the descriptor.
[[nodiscard]] Result<void> WriteAll(int fd, std::string_view content, const std::string& path) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoText("write " + path));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  const auto fail = [&](const char* what, int err) { return Fail(ErrnoText(what + path, err)); };
  if (path.find('\0') != std::string::npos) return fail("open ", EINVAL);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open ", errno);
  std::string out;
  // A regular file's size is known: the bytes go into one block, with room
  // for one more (a terminator a parser appends), instead of one that
  // grows and is copied as it does.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size) + 1);
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail("read ", err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> ReadStream(std::FILE* in, std::string_view name) {
  std::string out;
  char buf[65536];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, in);
    out.append(buf, n);
    if (n < sizeof buf) break;
  }
  if (std::ferror(in)) return Fail(ErrnoText("read " + std::string(name)));
  return out;
}

Result<void> WriteFileInPieces(const std::string& path, mode_t mode,
                               const std::function<Result<void>(const FileSink&)>& write) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(ErrnoText("open " + path));
  auto written = write([fd, &path](std::string_view piece) { return WriteAll(fd, piece, path); });
  if (!written) {
    ::close(fd);
    return written;
  }
  if (::close(fd) != 0) return Fail(ErrnoText("close " + path));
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
