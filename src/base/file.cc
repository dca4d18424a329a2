#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv {

Result<std::string> ReadFile(const std::string& path) {
  const auto fail = [&](const char* what, int err) { return Fail(what + path + ": " + std::strerror(err)); };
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

}  // namespace kv
