/*
 * Publishes a text file in one step: the text goes to a newly created file beside the target,
 * which is closed and then renamed over it. The returned object owns the published path and
 * unlinks it when destroyed.
 */
#include "kvd_sim/ready_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string_view>

#include "base/errno_text.h"

namespace kv::kvdsim {
namespace {

constexpr int kTries = 8;

Result<void> WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ErrnoText("write"));
    // write may take only part of the text, so the loop goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string ReadyFile::RandomTempName(const std::string& path, int) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string name = path + "." + std::to_string(::getpid()) + ".";
  // sizeof counts the terminating zero, so 37 - 1 = 36 keeps it out of the name.
  for (int i = 0; i < 10; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

Result<ReadyFile> ReadyFile::Write(const std::string& path, const std::string& text, const TempName& temp_name) {
  const auto failed = [&](const std::string& reason) { return Fail("ready file " + path + ": " + reason); };
  std::string temp;
  int fd = -1;
  for (int n = 0; n < kTries && fd < 0; ++n) {
    temp = temp_name(path, n);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Only a name already taken is worth another try; other errors, such as a missing folder,
    // would meet the next name too.
    if (fd < 0 && errno != EEXIST) return failed(ErrnoText("open " + temp));
  }
  if (fd < 0) return failed("no new file could be made beside it");
  auto written = WriteAll(fd, text);
  // Closes the descriptor even after a failed write, but keeps the write's error as the one
  // reported. The rename then runs only if both succeeded.
  if (::close(fd) != 0 && written) written = Fail(ErrnoText("close"));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = Fail(ErrnoText("rename"));
  if (!written) {
    ::unlink(temp.c_str());
    return failed(written.error().message());
  }
  return ReadyFile(path);
}

ReadyFile::~ReadyFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace kv::kvdsim
