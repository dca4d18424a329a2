/*
 * Fills gaps among the standard descriptors, and runs a command through fork and execv. The child
 * sends back an errno over a pipe if execv fails; the parent reads that pipe to its end first,
 * then reaps the child, and only then decides which result to return.
 */
#include "base/process.h"

#include "base/errno_text.h"
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv {

bool OpenStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // open returns the lowest free descriptor. Going upwards, those below fd are already open, so
    // a closed fd is the number it must return.
    if (::fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) {
      return false;
    }
  }
  return true;
}

Result<void> RunCommand(const std::vector<std::string>& command) {
  if (command.empty()) return Fail("fork/exec: no command");
  const std::string& program = command[0];
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The command's output is not ours to show: its standard streams go to
  // /dev/null. A pipe that closes on exec tells a failed exec from a
  // command's own status.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return Fail(ErrnoText("fork/exec " + program + ": open /dev/null"));
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(null_fd);
    return Fail(ErrnoText("fork/exec " + program, err));
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::execv(argv[0], argv.data());
    const int err = errno;
    [[maybe_unused]] ssize_t n = ::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  // Saved at once, since the close calls below may change errno.
  const int fork_errno = errno;
  ::close(null_fd);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return Fail(ErrnoText("fork/exec " + program, fork_errno));
  }
  int exec_errno = 0;
  ssize_t got;
  do {
    // With the parent's write end closed, a successful exec closes the last one and the read
    // returns 0; a failed exec delivers a whole int.
    got = ::read(report[0], &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(ErrnoText("wait " + program));
  }
  // Checked before the status: after a failed exec the child exits with 127, which would otherwise
  // pass for the command's own status.
  if (got == static_cast<ssize_t>(sizeof exec_errno)) return Fail(ErrnoText("fork/exec " + program, exec_errno));
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Fail("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return Fail(std::string("signal: ") + ::strsignal(WTERMSIG(status)));
  return Fail("exit status " + std::to_string(status));
}

}  // namespace kv
