#include "net/kv/terminal.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <array>

#include "base/errno_text.h"
#include "base/mutex.h"

namespace kv::net {
namespace {

constexpr std::array<int, 4> kStopSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The state a signal handler restores. Only one no-echo read runs at a
// time (guarded by g_prompt_mutex); the handler reads these plain values,
// which are written before the handlers are installed.
Mutex g_prompt_mutex;
int g_fd KV_GUARDED_BY(g_prompt_mutex) = -1;
termios g_saved KV_GUARDED_BY(g_prompt_mutex);
struct sigaction g_previous[kStopSignals.size()] KV_GUARDED_BY(g_prompt_mutex);

int SlotOf(int sig) {
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    if (kStopSignals[i] == sig) return static_cast<int>(i);
  }
  return -1;
}

// Puts the terminal back, gives the signal its earlier action and sends it
// again: once this handler returns, it takes that action (for a default
// action, the process ends as it would have without the prompt). A signal
// handler takes no lock: it reads the values ReadPassword wrote, under the
// lock, before it installed the handler.
void RestoreAndReraise(int sig) KV_NO_THREAD_SAFETY_ANALYSIS {
  const int saved_errno = errno;
  (void)::tcsetattr(g_fd, TCSANOW, &g_saved);
  int slot = SlotOf(sig);
  if (slot >= 0) (void)::sigaction(sig, &g_previous[slot], nullptr);
  (void)::raise(sig);
  errno = saved_errno;
}

// Reads up to a line feed or the end of input into out, at most
// kMaxAnswerLength bytes. Returns whether anything at all was read.
[[nodiscard]] Result<bool> ReadInto(int fd, std::string& out) {
  bool any = false;
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoText("read"));
    }
    if (n == 0) return any;
    any = true;
    if (c == '\n') {
      if (!out.empty() && out.back() == '\r') out.pop_back();
      return true;
    }
    if (out.size() >= kMaxAnswerLength) return Fail("answer longer than " + std::to_string(kMaxAnswerLength) + " bytes");
    out.push_back(c);
  }
}

}  // namespace

void Wipe(std::string& secret) {
  ::explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

Result<std::string> ReadLine(int fd) {
  std::string line;
  line.reserve(kMaxAnswerLength);
  auto got = ReadInto(fd, line);
  if (!got) {
    Wipe(line);
    return Fail(got.error());
  }
  if (!*got) return Fail("EOF");
  return line;
}

Result<std::string> ReadPassword(int fd) {
  MutexLock lock(g_prompt_mutex);
  termios saved;
  if (::tcgetattr(fd, &saved) != 0) return Fail(ErrnoText("reading the terminal"));
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON;

  g_fd = fd;
  g_saved = saved;
  // Handlers for the signals that would end the process while echo is off;
  // a signal that was ignored stays ignored.
  bool installed[kStopSignals.size()] = {};
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    struct sigaction current {};
    if (::sigaction(kStopSignals[i], nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) continue;
    g_previous[i] = current;
    struct sigaction restore {};
    restore.sa_handler = RestoreAndReraise;
    sigemptyset(&restore.sa_mask);
    for (int s : kStopSignals) sigaddset(&restore.sa_mask, s);
    installed[i] = ::sigaction(kStopSignals[i], &restore, nullptr) == 0;
  }
  auto uninstall = [&]() KV_REQUIRES(g_prompt_mutex) {
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
      if (installed[i]) (void)::sigaction(kStopSignals[i], &g_previous[i], nullptr);
    }
  };

  if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
    int e = errno;
    uninstall();
    return Fail(ErrnoText("turning echo off", e));
  }
  std::string line;
  line.reserve(kMaxAnswerLength);
  auto got = ReadInto(fd, line);
  (void)::tcsetattr(fd, TCSANOW, &saved);
  uninstall();
  if (!got) {
    Wipe(line);
    return Fail(got.error());
  }
  if (!*got) return Fail("EOF");
  return line;
}

}  // namespace kv::net
